// The colours every results view draws a session's behaviours in.
import { behaviorInfos } from './summaries';

// Colours a behaviour gets when it has none of its own; readable on light and dark.
export const BEHAVIOR_PALETTE = ['#2f6db5', '#c2570c', '#2e8540', '#8a3ab9', '#b8326a', '#0f7c8c', '#8c6d1f', '#5b5f97'];

/** A behaviour's own colour, else the palette's by its place in the list. */
export const behaviorColor = (color: string | null | undefined, index: number) => (color && /^#[0-9a-f]{3,8}$/i.test(color) ? color : BEHAVIOR_PALETTE[index % BEHAVIOR_PALETTE.length]);

/** The session's behaviours with the colours every results view draws them in. */
export const coloredBehaviors = (behaviors: unknown) => behaviorInfos(behaviors).map((b, i) => ({ ...b, color: behaviorColor(b.color, i) }));
