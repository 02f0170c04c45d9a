// The Reisecode of a transferred trip with its copy button and the customer's address
// form, and the dialog "Neue Reise übernommen" that the main window opens for each new
// trip the core hands out.

import { core, errorText } from './core.js';
import { departure, isValidEmail } from './format.js';
import { announce, byKey, copyText, h, setBusy, svg } from './dom.js';
import { icons } from './icons.js';
import { animateDialogClose, closeDialog } from './motion.js';

// How long the copy button says what happened before it offers "Kopieren" again.
export const COPIED_MS = 2000;

// Address drafts by trip id: { value, error, editing, saving }. They live as long as the
// page, so the overview's rebuilds never wipe what was typed, a correction under way, a
// save still waiting for its answer or the refusal it brought.
const drafts = new Map();
// The block drawn last for each key: a save's answer goes to it, also when a rebuild has
// replaced the block the save started in.
const blocks = new Map();
// Trips the dialog has shown and moved past; announced again, they never bring it back.
const shownTrips = new Set();
// The address part's save of each block, for the dialog's primary button.
const blockSaves = new WeakMap();
// The one open dialog: { dialog, body, primary, block, current, waiting, busy }, or null.
let open = null;
// Trips that arrived while the open dialog was fading out; they get a dialog of their own.
const afterClose = [];

// True unless the service holds the customer's address (false and null both need it).
export function needsEmail(trip) {
  return trip?.hasEmail !== true;
}

// A customer's address in bold, in two parts, the name with its "@" and the domain: where
// it does not fit on its line it breaks after the "@". A part breaks after its dots only
// when it alone is wider than a line, and a name between dots wider still where the line
// is full, but never beside a hyphen, which would read as one that splits a word. `after`
// (the sentence's full stop) keeps to the address's last line.
export function emailAddress(address, after = '') {
  const at = address.lastIndexOf('@');
  const parts = at < 0 ? [address] : [address.slice(0, at + 1), address.slice(at + 1)];
  const last = parts.length - 1;
  return h(
    'strong',
    null,
    parts.map((part, i) => h('span', { class: 'email-part' }, addressNames(part, i === last ? after : ''))),
  );
}

// The names between a part's dots, each with its dot; the last one carries `after`.
function addressNames(part, after) {
  const names = part.match(/[^.]*\.|[^.]+$/g) ?? [part];
  const last = names.length - 1;
  return names.map((name, i) => h('span', { class: 'email-name' }, glueHyphens(name), i === last && after && h('span', { class: 'email-after' }, after)));
}

// Each run of hyphens held together with the characters beside it, so that no line ends or
// starts with one.
function glueHyphens(name) {
  return name.split(/([^-]?(?:-+[^-]?)+)/).map((piece, i) => (piece === '' ? null : i % 2 === 1 ? h('span', { class: 'email-glue' }, piece) : piece));
}

export function tripName(trip) {
  return trip.title || trip.destination || 'Reise';
}

// Destination and departure line, joined; empty when the trip has neither.
export function tripFacts(trip) {
  return [trip.destination, departure(trip)].filter(Boolean).join(' · ');
}

// Why a typed address is not saved, or null when it can be.
export function addressProblem(address) {
  if (address === '') return 'Bitte tragen Sie die E-Mail-Adresse Ihres Kunden ein.';
  return isValidEmail(address) ? null : 'Bitte prüfen Sie die E-Mail-Adresse.';
}

export function primaryLabel(waiting) {
  return waiting === 0 ? 'Fertig' : `Nächste Reise (${waiting} weitere)`;
}

export function tripAnnouncement(trip) {
  return `Neue Reise übernommen: ${tripName(trip)}. Reisecode ${trip.accessCode ?? ''}.`;
}

export function queuedAnnouncement(trip) {
  return `Noch eine neue Reise übernommen: ${tripName(trip)}. Sie folgt nach dieser.`;
}

// Whether an offered trip differs from the shown one in anything the dialog draws.
export function tripChanged(shown, offered) {
  return ['title', 'destination', 'startDate', 'accessCode', 'hasEmail', 'email'].some(
    (field) => offered[field] !== undefined && offered[field] !== shown[field],
  );
}

// The trip code block. `key` goes into every data-key and id of the block, so focus and
// caret survive the page's rebuilds and two blocks never collide.
export function tripCode(trip, { key = trip.id, onSaved } = {}) {
  let current = trip;
  let part = document.createTextNode('');
  const block = h(
    'div',
    { class: 'trip-code' },
    h(
      'div',
      { class: 'trip-code-box' },
      h(
        'div',
        { class: 'trip-code-text' },
        h('span', { class: 'trip-code-label' }, 'Reisecode'),
        h('span', { class: 'trip-code-value' }, trip.accessCode ?? ''),
      ),
      copyButton(trip.accessCode ?? '', key),
    ),
    part,
  );

  const redraw = () => {
    const next = addressPart();
    part.replaceWith(next);
    part = next;
  };
  const focusKey = (name) => byKey(block, `${name}-${key}`)?.focus();
  const view = {
    block,
    // A save's answer: the saved trip, or null after a refusal (its sentence is in the draft).
    answer(saved) {
      if (saved) current = { ...current, ...saved };
      redraw();
      if (saved) onSaved?.(current);
      else showRefusedField(byKey(block, `email-input-${key}`));
    },
  };
  blocks.set(key, view);

  const addressPart = () => {
    blockSaves.delete(block);
    const draft = drafts.get(current.id);
    const correcting = Boolean(current.email) && draft?.editing === current.email;
    if (needsEmail(current) || correcting) return addressForm(draft, correcting);
    if (current.email) return addressLine();
    return document.createTextNode('');
  };

  const addressLine = () =>
    h(
      'p',
      { class: 'trip-email-sent', tabindex: '-1', dataset: { key: `email-${key}` } },
      svg(icons.check, { size: 18, stroke: 2.4 }),
      'Die Bestätigung geht an ',
      emailAddress(current.email, '.'),
      ' ',
      h(
        'button',
        {
          type: 'button',
          class: 'link trip-email-change',
          dataset: { key: `email-change-${key}` },
          'aria-label': `E-Mail-Adresse ${current.email} ändern`,
          onClick: () => {
            drafts.set(current.id, { value: current.email, editing: current.email, error: '' });
            redraw();
            const input = byKey(block, `email-input-${key}`);
            input?.focus();
            input?.select();
          },
        },
        'Ändern',
      ),
    );

  const addressForm = (draft, correcting) => {
    const inputId = `trip-email-${key}`;
    const hintId = `trip-email-hint-${key}`;
    const errorId = `trip-email-error-${key}`;
    const error = h('p', { class: 'field-error', role: 'alert', id: errorId });
    const input = h('input', {
      id: inputId,
      class: 'text-input trip-email-input',
      type: 'email',
      autocomplete: 'off',
      spellcheck: 'false',
      placeholder: 'name@beispiel.de',
      'aria-describedby': `${hintId} ${errorId}`,
      dataset: { key: `email-input-${key}` },
      onInput: () => {
        const entry = drafts.get(current.id) ?? { value: '', error: '' };
        entry.value = input.value;
        if (entry.error) {
          entry.error = '';
          showError('');
        }
        drafts.set(current.id, entry);
      },
    });
    input.value = draft?.value ?? '';
    const save = h('button', { type: 'submit', class: 'btn btn-secondary btn-small', dataset: { key: `email-save-${key}` } }, 'Speichern');
    const trip = current;
    const cancel =
      correcting &&
      h(
        'button',
        {
          type: 'button',
          class: 'link trip-email-cancel',
          dataset: { key: `email-cancel-${key}` },
          onClick: () => endCorrection(),
        },
        'Abbrechen',
      );

    const showError = (sentence) => {
      error.replaceChildren(...(sentence ? [svg(icons.alert, { size: 18 }), sentence] : []));
      if (sentence) input.setAttribute('aria-invalid', 'true');
      else input.removeAttribute('aria-invalid');
    };
    const refuse = (sentence) => {
      drafts.set(current.id, { ...(drafts.get(current.id) ?? {}), value: input.value, error: sentence });
      showError(sentence);
      showRefusedField(input);
      return false;
    };
    const endCorrection = () => {
      drafts.delete(current.id);
      redraw();
      focusKey('email-change');
    };
    const disable = (disabled) => {
      setBusy(save, disabled, 'Speichern …');
      input.disabled = disabled;
      if (cancel) cancel.disabled = disabled;
    };

    // Resolves true when the address is saved or nothing needed saving. The page may be
    // rebuilt while the service answers: the busy state and the answer live in the draft,
    // and the answer is shown in the block that is on the page by then.
    const submit = async () => {
      const address = input.value.trim();
      const problem = addressProblem(address);
      if (problem) return refuse(problem);
      if (correcting && address.toLowerCase() === current.email.toLowerCase()) {
        endCorrection();
        return true;
      }
      drafts.set(trip.id, { ...(drafts.get(trip.id) ?? {}), value: input.value, error: '', saving: true });
      disable(true);
      const live = () => {
        const shown = blocks.get(key);
        return shown?.block.isConnected ? shown : null;
      };
      let saved;
      try {
        saved = await core.setTripEmail(trip.id, address);
      } catch (failure) {
        drafts.set(trip.id, { ...(drafts.get(trip.id) ?? {}), saving: false, error: errorText(failure) });
        live()?.answer(null);
        return false;
      }
      drafts.delete(trip.id);
      announce(`Gespeichert. Die Bestätigung geht an ${saved?.email ?? address}.`);
      live()?.answer(saved ?? {});
      // The block may have been drawn anew by onSaved; the line is found wherever it is now.
      requestAnimationFrame(() => byKey(document, `email-${key}`)?.focus());
      return true;
    };
    blockSaves.set(block, () => (input.value.trim() === '' ? true : submit()));

    if (draft?.error) showError(draft.error);
    if (draft?.saving) disable(true);
    return h(
      'form',
      {
        class: 'trip-email',
        novalidate: true,
        onSubmit: (event) => {
          event.preventDefault();
          submit();
        },
      },
      h('label', { class: 'trip-email-label', for: inputId }, 'E-Mail-Adresse des Kunden'),
      h('div', { class: 'trip-email-row' }, input, save),
      h(
        'p',
        { class: 'trip-email-hint', id: hintId },
        correcting ? 'Die Bestätigung geht dann an die neue Adresse.' : 'Dann braucht Ihr Kunde in der App nur den Reisecode.',
      ),
      error,
      cancel,
    );
  };

  redraw();
  return block;
}

// A refused address: the focus goes to its field, and the field comes into view together
// with the sentence under it (a plain focus scrolls only the field into view, and the
// sentence can stay under the window's bottom bar).
function showRefusedField(input) {
  if (!input) return;
  input.focus({ preventScroll: true });
  input.closest('.trip-email').scrollIntoView({ block: 'nearest' });
}

// Shows an activity item's trip in the dialog "Neue Reise übernommen", or queues it in
// the dialog that is open.
export function newTripDialog(item) {
  const trip = item?.trip;
  if (!trip || shownTrips.has(trip.id)) return;
  if (!open) openDialog(trip);
  else if (open.dialog.dataset.closing) afterClose.push(trip);
  else offer(trip);
}

function copyButton(code, key) {
  let timer = null;
  const content = () => [svg(icons.copy), h('span', { class: 'btn-label' }, 'Kopieren')];
  const button = h(
    'button',
    {
      type: 'button',
      class: 'btn btn-secondary btn-small copy-btn',
      dataset: { key: `copy-${key}` },
      'aria-label': `Reisecode ${code} kopieren`,
      onClick: async () => {
        const copied = await copyText(code);
        clearTimeout(timer);
        button.replaceChildren(
          ...(copied
            ? [svg(icons.check, { stroke: 2.6, className: 'icon icon-draw btn-tick' }), h('span', { class: 'btn-label' }, 'Kopiert')]
            : [svg(icons.alert), h('span', { class: 'btn-label' }, 'Markieren')]),
        );
        announce(copied ? 'Kopiert.' : 'Kopieren ging nicht. Bitte den Code markieren und abschreiben.');
        timer = setTimeout(() => {
          if (button.isConnected) button.replaceChildren(...content());
        }, COPIED_MS);
      },
    },
    content(),
  );
  return button;
}

function openDialog(trip) {
  const body = h('div', { class: 'new-trip-body' });
  const primary = h('button', { type: 'button', class: 'btn btn-primary', dataset: { key: 'new-trip-done' }, onClick: () => next() });
  const dialog = h(
    'dialog',
    { class: 'new-trip-dialog', 'aria-labelledby': 'new-trip-title', 'aria-describedby': 'new-trip-name' },
    h('h2', { class: 'dialog-title', id: 'new-trip-title' }, 'Neue Reise übernommen'),
    body,
    h(
      'div',
      { class: 'dialog-actions new-trip-actions' },
      h(
        'button',
        {
          type: 'button',
          class: 'link',
          dataset: { key: 'new-trip-portal' },
          onClick: () => core.openUrl('trip', open.current.id).catch(() => {}),
        },
        'Im Portal ansehen',
      ),
      primary,
    ),
  );
  open = { dialog, body, primary, block: null, current: trip, waiting: [], busy: false };
  animateDialogClose(dialog);
  dialog.addEventListener('close', closed);
  showCurrent();
  document.body.append(dialog);
  dialog.showModal();
  focusAfterShow();
  announce(tripAnnouncement(trip));
}

// Fills the body with the current trip and renews the primary button.
function showCurrent() {
  const trip = open.current;
  const facts = tripFacts(trip);
  open.block = tripCode(trip, {
    key: 'new',
    onSaved: (saved) => {
      open.current = { ...open.current, ...saved };
      showCurrent();
    },
  });
  open.body.replaceChildren(
    h('p', { class: 'new-trip-name', id: 'new-trip-name' }, tripName(trip)),
    facts && h('p', { class: 'new-trip-facts' }, facts),
    open.block,
  );
  open.primary.textContent = primaryLabel(open.waiting.length);
}

function focusAfterShow() {
  (byKey(open.body, 'email-input-new') ?? open.primary).focus();
}

async function next() {
  const slot = open;
  if (slot.busy) return;
  slot.busy = true;
  try {
    // A typed address is saved first; if that fails the dialog stays, so the error is
    // read where it was typed.
    const save = blockSaves.get(slot.block);
    if (save && !(await save())) return;
    // The dialog may have been closed (Escape) while the address was being saved.
    if (open !== slot) return;
    if (slot.waiting.length === 0) {
      closeDialog(slot.dialog);
      return;
    }
    markSeen([slot.current]);
    slot.current = slot.waiting.shift();
    showCurrent();
    announce(tripAnnouncement(slot.current));
    requestAnimationFrame(() => {
      if (open === slot) focusAfterShow();
    });
  } finally {
    slot.busy = false;
  }
}

function offer(trip) {
  if (trip.id === open.current.id) {
    if (!tripChanged(open.current, trip)) return;
    const focused = open.dialog.contains(document.activeElement) ? document.activeElement.dataset?.key : undefined;
    open.current = { ...open.current, ...trip };
    showCurrent();
    if (focused) byKey(open.dialog, focused)?.focus();
    return;
  }
  const waitingAt = open.waiting.findIndex((waiting) => waiting.id === trip.id);
  if (waitingAt >= 0) {
    open.waiting[waitingAt] = trip;
    return;
  }
  open.waiting.push(trip);
  open.primary.textContent = primaryLabel(open.waiting.length);
  announce(queuedAnnouncement(trip));
}

// However the dialog closed, every trip it held was announced and is in the overview.
function closed() {
  const { dialog, current, waiting } = open;
  open = null;
  markSeen([current, ...waiting]);
  dialog.remove();
  for (const trip of afterClose.splice(0)) newTripDialog({ trip });
}

function markSeen(list) {
  const ids = list.map((trip) => trip.id);
  for (const id of ids) shownTrips.add(id);
  core.newTripsSeen(ids).catch((failure) => console.error('new_trips_seen failed', failure));
}
