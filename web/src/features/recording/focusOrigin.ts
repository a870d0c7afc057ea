// How the focused element got the focus: from the keyboard (Tab, arrows, a
// dialog handing it back after Escape) or from a pointer. A button the
// observer clicked keeps the focus in the web view, and WebKit starts to
// match :focus-visible on it as soon as any key is pressed, so that pseudo
// class cannot tell a button reached with Tab from one last clicked. The
// recording screens ask here instead: a button reached with the keyboard keeps
// its own Enter, a clicked one leaves Enter to the screen's advertised key.

type Origin = 'keyboard' | 'pointer';

let lastInput: Origin = 'pointer';
const origins = new WeakMap<Element, Origin>();
let installed = false;

function install() {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  const pointer = () => {
    lastInput = 'pointer';
  };
  document.addEventListener('pointerdown', pointer, true);
  document.addEventListener('mousedown', pointer, true);
  document.addEventListener(
    'keydown',
    () => {
      lastInput = 'keyboard';
    },
    true,
  );
  document.addEventListener(
    'focusin',
    (event) => {
      if (event.target instanceof Element) origins.set(event.target, lastInput);
    },
    true,
  );
}

install();

/** Whether `element` took the focus from the keyboard; a focus this page never saw arrive counts as a pointer's. */
export function focusedByKeyboard(element: Element | null | undefined): boolean {
  if (!element) return false;
  return origins.get(element) === 'keyboard';
}
