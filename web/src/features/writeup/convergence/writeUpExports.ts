// A write-up's exports as its panel uses them: the exhibit choices, the
// document export and the preview build.
import type { ExhibitOption, PreviewResult } from '../../documents';

export interface WriteUpExports {
  exhibitOptions: () => ExhibitOption[];
  exportDocument: (format: string, figures?: readonly string[] | null) => Promise<void>;
  buildPreview: (request?: { figures?: readonly string[] | null }) => Promise<PreviewResult>;
}
