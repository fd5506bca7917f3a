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
  // A button named apart from its label (the delete chip names its word) is named by
  // what it says while armed, followed by that name, so a screen reader hears the
  // second-click request and what it is for.
  let idleName = null;

  const disarm = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    armed = false;
    button.textContent = idleLabel;
    button.classList.remove('armed');
    if (idleName !== null) button.setAttribute('aria-label', idleName);
    idleName = null;
  };

  button.addEventListener('click', (ev) => {
    ev.stopPropagation();
    if (armed) {
      disarm();
      action();
      return;
    }
    armed = true;
    idleName = button.getAttribute('aria-label');
    button.textContent = armedLabel;
    button.classList.add('armed');
    if (idleName !== null) button.setAttribute('aria-label', `${armedLabel} · ${idleName}`);
    if (typeof toast === 'function') toast('⚠ ' + armedLabel);
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(disarm, CONFIRM_WINDOW_MS);
  });
}
