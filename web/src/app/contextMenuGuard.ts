// Only selected text and editable fields get the web view's own context menu;
// elsewhere it would offer page actions (reload, inspect) that make no sense here.
const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number']);

let installed = false;

function insideSelection(x: number, y: number): boolean {
  const selection = window.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return false;
  for (let i = 0; i < selection.rangeCount; i++) {
    for (const rect of selection.getRangeAt(i).getClientRects()) {
      if (x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom) return true;
    }
  }
  return false;
}

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(target.getAttribute('type')?.toLowerCase() ?? '');
  const owner = target.closest('[contenteditable]');
  return owner !== null && owner.getAttribute('contenteditable') !== 'false';
}

export function allowsNativeMenu(event: MouseEvent): boolean {
  return insideSelection(event.clientX, event.clientY) || editable(event.target);
}

export function installContextMenuGuard(): void {
  if (installed) return;
  installed = true;
  window.addEventListener('contextmenu', (event) => {
    if (!allowsNativeMenu(event)) event.preventDefault();
  });
}
