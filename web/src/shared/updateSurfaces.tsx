// Where the update notice shows inside features: the sidebar item under the
// caseload and the About row in Settings. The frame owns the update delivery
// and hands its two surfaces down here; a screen rendered without the frame
// (its own tests, a test page) shows neither, and About falls back to the
// version line.
import { createContext, useContext, type ComponentType, type ReactNode } from 'react';

/** The row component the About row is drawn with (Settings' own). */
export type RowComponent = (props: { label: string; hint?: string; children?: ReactNode }) => ReactNode;

export interface UpdateAboutRowProps {
  row: RowComponent;
  checkRequest?: number;
  onCheckRequestHandled?: () => void;
}

export interface UpdateSurfaces {
  SidebarItem: ComponentType;
  AboutRow: ComponentType<UpdateAboutRowProps>;
}

const UpdateSurfacesContext = createContext<UpdateSurfaces | null>(null);

export const UpdateSurfacesProvider = UpdateSurfacesContext.Provider;

/** The frame's update surfaces, or null outside the frame. */
export function useUpdateSurfaces(): UpdateSurfaces | null {
  return useContext(UpdateSurfacesContext);
}
