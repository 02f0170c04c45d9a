import assert from 'node:assert/strict';
import { freezeClock, useBrowser } from '../support/browser.js';
import { newTripDialog as dialog } from '../support/screens.js';

const { pageTest } = useBrowser();
const MARKUP = '<img src=x onerror=alert(1)>';
const trip = (id, fields = {}) => ({
  id, title: `Reise ${id}`, destination: 'Türkei', startDate: '2026-10-14', accessCode: 'R2WT-9FJA', email: null, hasEmail: false, ...fields,
});

// Mounts a trip code block, or mounts it again (a page rebuild), and keeps what onSaved got.
const mount = (page, ...blocks) =>
  page.evaluate(async (list) => {
    const { tripCode } = await import('/js/trip-code.js');
    window.saved ??= [];
    for (const block of document.querySelectorAll('.trip-code')) block.remove();
    for (const [t, key] of list) document.body.append(tripCode(t, { key, onSaved: (saved) => window.saved.push(saved) }));
  }, blocks);

// What a block shows under its code, and where the focus is.
const block = (page, key) =>
  page.evaluate((k) => {
    const copy = [...document.querySelectorAll('.copy-btn')].find((b) => b.dataset.key === `copy-${k}`);
    const root = copy.closest('.trip-code');
    const input = root.querySelector('input');
    const line = root.querySelector('.trip-email-sent');
    return {
      code: root.querySelector('.trip-code-value').textContent,
      line: line && line.textContent,
      form: input && {
        value: input.value,
        hint: root.querySelector('.trip-email-hint').textContent,
        error: root.querySelector('.field-error').textContent,
        invalid: input.getAttribute('aria-invalid'),
        disabled: input.disabled,
        save: root.querySelector('button[type=submit]').textContent,
        cancel: root.querySelector('.trip-email-cancel')?.textContent ?? null,
      },
      focus: document.activeElement.dataset.key ?? null,
    };
  }, key);

const announced = (page, sentence) =>
  page.waitForFunction((text) => document.getElementById('announcer').textContent === text, sentence);

pageTest('the block shows the code with its copy button, then the form, the line or nothing', {}, async ({ page }) => {
  await mount(
    page,
    [trip('t1', { hasEmail: true }), 'a'],
    [trip('t2', { hasEmail: false, email: 'alt@beispiel.de' }), 'b'],
    [trip('t3', { hasEmail: true, email: 'kunde@beispiel.de' }), 'c'],
  );
  assert.deepEqual(await block(page, 'a'), { code: 'R2WT-9FJA', line: null, form: null, focus: null });
  assert.deepEqual((await block(page, 'b')).form, {
    value: '', hint: 'Dann braucht Ihr Kunde in der App nur den Reisecode.', error: '', invalid: null, disabled: false, save: 'Speichern', cancel: null,
  });
  assert.equal((await block(page, 'b')).line, null);
  assert.equal((await block(page, 'c')).line, 'Die Bestätigung geht an kunde@beispiel.de. Ändern');
  await page.getByRole('button', { name: 'E-Mail-Adresse kunde@beispiel.de ändern' }).waitFor();
  const copy = page.locator('.copy-btn').first();
  assert.deepEqual(
    await copy.evaluate((b) => [b.className, b.dataset.key, b.getAttribute('aria-label'), b.textContent]),
    ['btn btn-secondary btn-small copy-btn', 'copy-a', 'Reisecode R2WT-9FJA kopieren', 'Kopieren'],
  );
  const ids = await page.evaluate(() => [...document.querySelectorAll('[id]')].map((el) => el.id));
  assert.equal(new Set(ids).size, ids.length, 'no two blocks share an id');
});

pageTest('copy says "Kopiert" for two seconds; a failed copy says "Markieren" and asks to copy by hand', { clipboard: true }, async ({ page }) => {
  await freezeClock(page);
  await mount(page, [trip('t1'), 'a']);
  const caption = () => page.locator('.copy-btn').evaluate((b) => [b.textContent, b.querySelector('svg').getAttribute('class')]);
  await page.locator('.copy-btn').click();
  await page.clock.runFor(20);
  await announced(page, 'Kopiert.');
  assert.deepEqual(await caption(), ['Kopiert', 'icon icon-draw btn-tick']);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'R2WT-9FJA');
  await page.clock.runFor(1970);
  assert.equal((await caption())[0], 'Kopiert');
  await page.clock.runFor(10);
  assert.deepEqual(await caption(), ['Kopieren', 'icon']);

  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));
    document.execCommand = () => false;
  });
  await page.locator('.copy-btn').click();
  await page.clock.runFor(20);
  await announced(page, 'Kopieren ging nicht. Bitte den Code markieren und abschreiben.');
  assert.equal((await caption())[0], 'Markieren');
});

pageTest('saving an address: the two sentences, typing clears the error, a busy save, then the line', {}, async ({ page, stub }) => {
  await stub.script('set_trip_email', [{ hold: true }]);
  await mount(page, [trip('t1'), 'k']);
  const save = page.getByRole('button', { name: 'Speichern' });
  const field = page.getByLabel('E-Mail-Adresse des Kunden');

  await save.click();
  let state = await block(page, 'k');
  assert.deepEqual([state.form.error, state.form.invalid, state.focus], ['Bitte tragen Sie die E-Mail-Adresse Ihres Kunden ein.', 'true', 'email-input-k']);
  await field.pressSequentially('kunde@beispiel');
  state = await block(page, 'k');
  assert.deepEqual([state.form.error, state.form.invalid], ['', null]);
  await field.press('Enter');
  assert.equal((await block(page, 'k')).form.error, 'Bitte prüfen Sie die E-Mail-Adresse.');
  assert.deepEqual(await stub.commands('set_trip_email'), []);

  await field.fill('  kunde@beispiel.de ');
  await save.click();
  state = await block(page, 'k');
  assert.deepEqual([state.form.disabled, state.form.save, state.form.error], [true, 'Speichern …', '']);
  assert.deepEqual(await stub.commands('set_trip_email'), [{ name: 'set_trip_email', args: { tripId: 't1', email: 'kunde@beispiel.de' } }]);

  await stub.release('set_trip_email', { result: trip('t1', { email: 'kunde@beispiel.de', hasEmail: true }) });
  await announced(page, 'Gespeichert. Die Bestätigung geht an kunde@beispiel.de.');
  await page.waitForFunction(() => document.activeElement.dataset.key === 'email-k');
  state = await block(page, 'k');
  assert.deepEqual([state.line, state.form], ['Die Bestätigung geht an kunde@beispiel.de. Ändern', null]);
  assert.deepEqual(await page.evaluate(() => window.saved.map((t) => [t.id, t.email, t.hasEmail, t.title])), [['t1', 'kunde@beispiel.de', true, 'Reise t1']]);
});

pageTest('a refusal shows the sentence as text under the field and keeps what was typed', {}, async ({ page, stub }) => {
  await stub.script('set_trip_email', [{ refuse: `Diese Reise wurde nicht gefunden. ${MARKUP}` }]);
  await mount(page, [trip('t1'), 'k']);
  await page.getByLabel('E-Mail-Adresse des Kunden').fill('kunde@beispiel.de');
  await page.getByRole('button', { name: 'Speichern' }).click();
  await page.waitForFunction(() => document.querySelector('.field-error').textContent !== '');
  const state = await block(page, 'k');
  assert.deepEqual(
    [state.form.error, state.form.value, state.form.disabled, state.form.save, state.form.invalid, state.focus],
    [`Diese Reise wurde nicht gefunden. ${MARKUP}`, 'kunde@beispiel.de', false, 'Speichern', 'true', 'email-input-k'],
  );
  assert.equal(await page.locator('img').count(), 0);
});

pageTest('correcting: "Ändern", "Abbrechen", the same address in other letters, a new address', {}, async ({ page, stub }) => {
  const saved = trip('t1', { email: 'Kunde@Beispiel.de', hasEmail: true });
  await stub.script('set_trip_email', [{ result: { ...saved, email: 'neu@beispiel.de' } }]);
  await mount(page, [saved, 'k']);
  const change = page.getByRole('button', { name: 'E-Mail-Adresse Kunde@Beispiel.de ändern' });

  await change.click();
  let state = await block(page, 'k');
  assert.deepEqual(state.form, {
    value: 'Kunde@Beispiel.de', hint: 'Die Bestätigung geht dann an die neue Adresse.', error: '', invalid: null, disabled: false, save: 'Speichern', cancel: 'Abbrechen',
  });
  assert.equal(state.focus, 'email-input-k');
  assert.equal(await page.evaluate(() => document.getSelection().toString()), 'Kunde@Beispiel.de');

  await page.getByRole('button', { name: 'Abbrechen' }).click();
  state = await block(page, 'k');
  assert.deepEqual([state.line, state.focus], ['Die Bestätigung geht an Kunde@Beispiel.de. Ändern', 'email-change-k']);

  await change.click();
  await page.getByLabel('E-Mail-Adresse des Kunden').fill('kunde@beispiel.DE');
  await page.getByRole('button', { name: 'Speichern' }).click();
  state = await block(page, 'k');
  assert.deepEqual([state.form, state.focus], [null, 'email-change-k']);
  assert.deepEqual(await stub.commands('set_trip_email'), []);

  await change.click();
  await page.getByLabel('E-Mail-Adresse des Kunden').fill('neu@beispiel.de');
  await page.getByRole('button', { name: 'Speichern' }).click();
  await page.waitForFunction(() => document.activeElement.dataset.key === 'email-k');
  assert.equal((await block(page, 'k')).line, 'Die Bestätigung geht an neu@beispiel.de. Ändern');
});

pageTest('typed text and a correction survive rebuilds, and two trips keep their drafts apart', {}, async ({ page }) => {
  const blocks = [[trip('t1'), 'a'], [trip('t2'), 'b'], [trip('t3', { email: 'alt@beispiel.de', hasEmail: true }), 'c']];
  await mount(page, ...blocks);
  await page.locator('#trip-email-a').pressSequentially('eins@');
  await page.locator('#trip-email-b').pressSequentially('zwei@');
  await page.getByRole('button', { name: 'E-Mail-Adresse alt@beispiel.de ändern' }).click();
  await page.locator('#trip-email-c').fill('neu@');
  await mount(page, ...blocks);
  const values = await Promise.all(['a', 'b', 'c'].map(async (key) => (await block(page, key)).form));
  assert.deepEqual(values.map((form) => [form.value, form.cancel]), [['eins@', null], ['zwei@', null], ['neu@', 'Abbrechen']]);
});

// Which trips the dialog has marked seen.
const seen = async (stub) => (await stub.commands('new_trips_seen')).map((call) => call.args.tripIds);
const offer = (page, item) =>
  page.evaluate(async (it) => (await import('/js/trip-code.js')).newTripDialog(it), item);

pageTest('two new trips: the first names one more, the next shows the second, "Fertig" closes', { script: { new_trips_seen: [{ result: null }] } }, async ({ page, stub }) => {
  await offer(page, { trip: trip('t1') });
  await offer(page, { trip: trip('t2', { destination: null, startDate: null, hasEmail: true }) });
  await offer(page, { trip: null });
  assert.deepEqual(await dialog(page), {
    open: true, title: 'Neue Reise übernommen', name: 'Reise t1', facts: 'Türkei · Abreise 14.10.2026', code: 'R2WT-9FJA',
    form: true, primary: 'Nächste Reise (1 weitere)', focus: 'email-input-new',
  });
  await announced(page, 'Noch eine neue Reise übernommen: Reise t2. Sie folgt nach dieser.');

  await page.getByRole('button', { name: 'Nächste Reise (1 weitere)' }).click();
  await announced(page, 'Neue Reise übernommen: Reise t2. Reisecode R2WT-9FJA.');
  await page.waitForFunction(() => document.activeElement.dataset.key === 'new-trip-done');
  assert.deepEqual(await dialog(page), {
    open: true, title: 'Neue Reise übernommen', name: 'Reise t2', facts: null, code: 'R2WT-9FJA', form: false, primary: 'Fertig', focus: 'new-trip-done',
  });
  assert.deepEqual(await seen(stub), [['t1']]);

  await page.getByRole('button', { name: 'Fertig' }).click();
  await page.waitForFunction(() => !document.querySelector('dialog'));
  assert.deepEqual(await seen(stub), [['t1'], ['t2']]);
  await offer(page, { trip: trip('t2') });
  assert.equal(await dialog(page), null, 'a trip marked seen never brings the dialog back');
});

pageTest('Escape at the first trip marks every trip the dialog held as seen', { script: { new_trips_seen: [{ result: null }] } }, async ({ page, stub }) => {
  await offer(page, { trip: trip('t1') });
  await offer(page, { trip: trip('t2') });
  await announced(page, 'Noch eine neue Reise übernommen: Reise t2. Sie folgt nach dieser.');
  await page.locator('.new-trip-name').click();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('dialog'));
  assert.deepEqual(await seen(stub), [['t1', 't2']]);
});

pageTest('the shown trip announced again with an address is redrawn in place, the focus kept', { script: { new_trips_seen: [{ result: null }] } }, async ({ page, stub }) => {
  await offer(page, { trip: trip('t1') });
  await offer(page, { trip: trip('t2') });
  await page.locator('.copy-btn').focus();
  await offer(page, { trip: trip('t1', { email: 'kunde@beispiel.de', hasEmail: true }) });
  const state = await dialog(page);
  assert.deepEqual([state.form, state.focus, state.primary], [false, 'copy-new', 'Nächste Reise (1 weitere)']);
  assert.match(await page.locator('.trip-email-sent').textContent(), /kunde@beispiel\.de/);

  // A waiting trip announced again takes its place in the queue, not a second one.
  await offer(page, { trip: trip('t2', { title: 'Kreta' }) });
  assert.equal((await dialog(page)).primary, 'Nächste Reise (1 weitere)');
  await page.getByRole('button', { name: 'Nächste Reise (1 weitere)' }).click();
  await page.waitForFunction(() => document.querySelector('.new-trip-name').textContent === 'Kreta');
  assert.deepEqual(await seen(stub), [['t1']]);
});

pageTest('"Fertig" saves a typed address first and stays on the trip while it is wrong', { script: { new_trips_seen: [{ result: null }] } }, async ({ page, stub }) => {
  await stub.script('set_trip_email', [{ result: trip('t1', { email: 'kunde@beispiel.de', hasEmail: true }) }]);
  await offer(page, { trip: trip('t1') });
  await page.getByLabel('E-Mail-Adresse des Kunden').fill('kunde@');
  await page.getByRole('button', { name: 'Fertig' }).click();
  const state = await dialog(page);
  assert.deepEqual([state.open, state.focus], [true, 'email-input-new']);
  assert.equal(await page.locator('.field-error').textContent(), 'Bitte prüfen Sie die E-Mail-Adresse.');
  assert.deepEqual(await seen(stub), []);

  await page.getByLabel('E-Mail-Adresse des Kunden').fill('kunde@beispiel.de');
  await page.getByRole('button', { name: 'Fertig' }).click();
  await page.waitForFunction(() => !document.querySelector('dialog'));
  assert.deepEqual(await stub.commands('set_trip_email'), [{ name: 'set_trip_email', args: { tripId: 't1', email: 'kunde@beispiel.de' } }]);
  assert.deepEqual(await seen(stub), [['t1']]);
});

pageTest('"Im Portal ansehen" opens the trip; a failure is ignored', { script: { open_url: [{ refuse: 'Der Browser konnte nicht geöffnet werden.' }] } }, async ({ page, stub }) => {
  await offer(page, { trip: trip('t1') });
  await page.getByRole('button', { name: 'Im Portal ansehen' }).click();
  await page.waitForFunction(() => window.__BRELVANO_STUB__.calls.some((call) => call.name === 'open_url'));
  assert.deepEqual(await stub.commands('open_url'), [{ name: 'open_url', args: { target: 'trip', id: 't1' } }]);
  assert.equal((await dialog(page)).open, true);
});

pageTest('outside text shows as text in the block and the dialog', {}, async ({ page }) => {
  const hostile = trip(MARKUP, { title: MARKUP, destination: MARKUP, accessCode: MARKUP, email: MARKUP, hasEmail: true });
  await mount(page, [hostile, MARKUP]);
  await offer(page, { trip: { ...hostile, hasEmail: false } });
  await page.locator('#trip-email-new').fill(MARKUP);
  assert.equal(await page.locator('img').count(), 0);
  assert.equal((await dialog(page)).name, MARKUP);
  assert.equal(await page.locator('.trip-code-value').first().textContent(), MARKUP);
  assert.match(await page.locator('.trip-email-sent').textContent(), new RegExp(`an ${MARKUP.replace(/[()]/g, '\\$&')}\\.`));
  assert.equal(await page.getByRole('button', { name: `Reisecode ${MARKUP} kopieren` }).count(), 2);
});

pageTest('a trip that arrives while the dialog fades out gets a dialog of its own afterwards', { script: { new_trips_seen: [{ result: null }] } }, async ({ page, stub }) => {
  await page.evaluate(() => document.documentElement.style.setProperty('--motion-exit', '1000ms'));
  await offer(page, { trip: trip('t1', { hasEmail: true }) });
  await page.getByRole('button', { name: 'Fertig' }).click();
  assert.equal(await page.evaluate(() => document.querySelector('dialog').dataset.closing), 'true');
  await offer(page, { trip: trip('t2', { hasEmail: true }) });
  await page.waitForFunction(() => document.querySelector('.new-trip-name')?.textContent === 'Reise t2');
  assert.deepEqual(await seen(stub), [['t1']]);
  assert.equal((await dialog(page)).primary, 'Fertig');
});
