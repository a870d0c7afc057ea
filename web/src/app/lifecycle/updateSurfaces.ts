// The update notice's surfaces inside features, as the frame hands them down:
// the caseload sidebar's item and Settings' About row.
import type { UpdateSurfaces } from '../../shared/updateSurfaces';
import { UpdateAboutRow } from './UpdateAboutRow';
import { UpdateSidebarItem } from './UpdateSidebarItem';

export const UPDATE_SURFACES: UpdateSurfaces = { SidebarItem: UpdateSidebarItem, AboutRow: UpdateAboutRow };
