// Dragging students onto groups and the archive, with the mouse or the
// keyboard: Space picks the focused student's handle up, the arrow keys step
// from one drop target to the next, Space drops and Escape cancels.
import {
  closestCenter,
  KeyboardSensor,
  PointerSensor,
  pointerWithin,
  useSensor,
  useSensors,
  type CollisionDetection,
  type KeyboardCoordinateGetter,
} from '@dnd-kit/core';

const STEP_KEYS = ['ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowRight'];

/** Arrow keys jump between drop targets in their order down the page rather than by pixels. */
export const stepBetweenTargets: KeyboardCoordinateGetter = (event, { context }) => {
  if (!STEP_KEYS.includes(event.code)) return undefined;
  event.preventDefault();
  const { droppableRects, droppableContainers, over, collisionRect } = context;
  const targets = droppableContainers
    .getEnabled()
    .map((container) => ({ id: container.id, rect: droppableRects.get(container.id) }))
    .filter((t): t is { id: typeof t.id; rect: NonNullable<typeof t.rect> } => t.rect != null)
    .sort((a, b) => a.rect.top - b.rect.top);
  if (targets.length === 0) return undefined;
  const forward = event.code === 'ArrowDown' || event.code === 'ArrowRight';
  const at = over ? targets.findIndex((t) => t.id === over.id) : -1;
  const next = at < 0 ? (forward ? 0 : targets.length - 1) : (at + (forward ? 1 : -1) + targets.length) % targets.length;
  const rect = targets[next].rect;
  return {
    x: rect.left + rect.width / 2 - (collisionRect?.width ?? 0) / 2,
    y: rect.top + rect.height / 2 - (collisionRect?.height ?? 0) / 2,
  };
};

/** Under the pointer when there is one; by the keyboard, the target the preview was moved onto. */
export const dropCollision: CollisionDetection = (args) => (args.pointerCoordinates ? pointerWithin(args) : closestCenter(args));

export function useRosterSensors() {
  return useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor, { coordinateGetter: stepBetweenTargets }),
  );
}

export const groupTargetId = (groupId: string) => `group:${groupId}`;
export const ARCHIVE_TARGET = 'archive';
