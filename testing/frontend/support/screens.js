// What the window tests read off the screens and the steps that lead there, shared by the
// tests against the stub and those against the real core.
import { texts } from './app.js';

// ---- the guided setup

// The step's title, the counter, the top row, the footer's buttons and the feedback line.
export const step = (page) =>
  page.evaluate(() => {
    const setup = document.querySelector('.screen.setup');
    const visible = (element) => element && !element.hidden;
    return {
      title: setup.querySelector('.setup-title')?.textContent ?? null,
      count: setup.querySelector('.setup-count').textContent,
      top: visible(setup.querySelector('.setup-top')),
      back: visible(setup.querySelector('.setup-back')),
      buttons: [...setup.querySelectorAll('.setup-actions button')].filter(visible).map((b) => [b.textContent, b.disabled]),
      feedback: setup.querySelector('.step-feedback')?.textContent ?? null,
    };
  });

export const waitForTitle = (page, title) =>
  page.waitForFunction((text) => document.querySelector('.setup-step .setup-title')?.textContent === text, title);

// The eight boxes as drawn from the one real input.
export const cells = (page) =>
  page.evaluate(() => {
    const root = document.querySelector('.cells');
    const input = root.querySelector('.cells-input');
    const boxes = [...root.querySelectorAll('.cell')];
    return {
      value: input.value,
      chars: boxes.map((box) => box.textContent).join(''),
      filled: boxes.filter((box) => box.classList.contains('is-filled')).length,
      active: boxes.findIndex((box) => box.classList.contains('is-active')),
      selected: root.querySelector('.cells-row').classList.contains('is-selected'),
      state: ['is-busy', 'is-ok', 'is-error'].filter((name) => root.classList.contains(name)),
      shaking: root.querySelector('.cells-row').classList.contains('shake'),
      disabled: input.disabled,
      focused: document.activeElement === input,
    };
  });

export const paste = (page, text) =>
  page.locator('.cells-input').evaluate((input, pasted) => {
    const data = new DataTransfer();
    data.setData('text/plain', pasted);
    input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);

export async function toConnect(page) {
  await page.getByRole('button', { name: 'Los geht’s' }).click();
  await waitForTitle(page, 'Mit Ihrem Reisebüro verbinden');
}

// ---- the overview

export const rows = (page) => texts(page, '.trip-title');

// The new-trip dialog: what it shows.
export const newTripDialog = (page) =>
  page.evaluate(() => {
    const d = document.querySelector('dialog.new-trip-dialog');
    return (
      d && {
        open: d.open,
        title: d.querySelector('.dialog-title').textContent,
        name: d.querySelector('.new-trip-name').textContent,
        facts: d.querySelector('.new-trip-facts')?.textContent ?? null,
        code: d.querySelector('.trip-code-value').textContent,
        form: d.querySelector('form') !== null,
        primary: d.querySelector('.btn-primary').textContent,
        focus: document.activeElement.dataset.key ?? null,
      }
    );
  });

// ---- the manual trip

export const barTitle = (page) => page.locator('.bar-title').textContent();

export const fileRows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.booking-files .file')].map((row) => ({
      name: row.querySelector('.file-name').textContent,
      sub: row.querySelector('.file-sub').textContent,
      mark: row.querySelector('.spinner') ? 'spinner' : row.querySelector('.dot').className,
      buttons: [...row.querySelectorAll('button')].map((button) => button.getAttribute('aria-label') ?? button.textContent),
    })),
  );

export const confirmButton = (page) =>
  page.evaluate(() => {
    const button = document.querySelector('.actionbar [data-key="confirm"]');
    return button && [button.textContent, button.disabled, button.classList.contains('is-busy')];
  });

export const dropMessage = (page) => page.evaluate(() => document.querySelector('.drop-message')?.textContent ?? null);

export const toBooking = async (page) => {
  await page.getByRole('button', { name: 'Unterlagen hinzufügen' }).click();
  await page.waitForFunction(() => document.querySelector('.bar-title').textContent === 'Neue Reise');
};

// ---- the settings

export const toSettings = async (page) => {
  await page.getByRole('button', { name: 'Einstellungen' }).click();
  await page.waitForFunction(() => document.querySelector('.bar-title').textContent === 'Einstellungen');
};

// Every switch as [its label, aria-checked].
export const switches = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[role="switch"]')].map((button) => [
      document.getElementById(button.getAttribute('aria-labelledby')).textContent,
      button.getAttribute('aria-checked'),
    ]),
  );

export const settingsError = (page) => page.evaluate(() => document.querySelector('.settings > .field-error')?.textContent ?? null);
