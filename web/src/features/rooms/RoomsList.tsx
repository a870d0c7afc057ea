// The rooms scope of the roster, ready to drop into its main area: the rooms
// panel and the New room dialog. Opening a room, from a row or after creating
// one, goes through the application's room selection.
import { useState } from 'react';
import type { Row } from '../../data/runtime';
import { NewRoomDialog } from './NewRoomDialog';
import { RoomsPanel } from './RoomsPanel';

export function RoomsList({ onOpenRoom }: { onOpenRoom: (room: Row) => void }) {
  const [creating, setCreating] = useState(false);
  return (
    <>
      <RoomsPanel onOpenRoom={onOpenRoom} onNewRoom={() => setCreating(true)} />
      <NewRoomDialog open={creating} onClose={() => setCreating(false)} onCreated={onOpenRoom} />
    </>
  );
}

export default RoomsList;
