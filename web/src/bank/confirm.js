// Two-click confirmation for destructive buttons: the first click arms the button for
// five seconds and says so, a second click within that time runs the action.

export const CONFIRM_WINDOW_MS = 5000;

/**
 * Turns `button` into a two-click confirmation. `toast` is the context's toast. Clicks
 * never reach the button's ancestors (a list row under it must not open).
 */
export function armConfirmButton(button, idleLabel, armedLabel, action, toast) {
  let timer = null;
  let armed = false;

  const disarm = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    armed = false;
    button.textContent = idleLabel;
    button.classList.remove('armed');
  };

  button.addEventListener('click', (ev) => {
    ev.stopPropagation();
    if (armed) {
      disarm();
      action();
      return;
    }
    armed = true;
    button.textContent = armedLabel;
    button.classList.add('armed');
    if (typeof toast === 'function') toast('⚠ ' + armedLabel);
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(disarm, CONFIRM_WINDOW_MS);
  });
}
