// The dock window under test: dock.html in a window of the size the core gives it, against
// the page-interface stub serving the dock's commands and its "dock" event, or against the
// real core as the window "dock".

// The closed dock covers the button place the core found in the booking program's row.
export const CLOSED = { width: 120, height: 28 };

export function dockView(fields = {}) {
  return { auftrag: '4711', documents: [], kept: [], open: false, phase: 'idle', message: null, result: null, ...fields };
}

export function doc(description, fields = {}) {
  return { description, kind: 'Rechnung', number: '', created: '22.09.2026', chosen: false, sent: false, kept: false, ...fields };
}

export function keptFile(id, fields = {}) {
  return { id, name: id, state: 'ready', message: null, overridable: false, ...fields };
}

export function handOverResult(fields = {}) {
  return {
    status: 'created',
    trip: { id: 'trip-7', title: 'Reise nach Mallorca', destination: 'Mallorca', startDate: '2026-10-14', accessCode: 'R2WT-9FJA', email: 'kunde@beispiel.de', hasEmail: true },
    draftId: null,
    message: 'Neue Reise angelegt.',
    documents: 2,
    ...fields,
  };
}

// The window's size as the core computes it from the view and the list height the page
// reported last (none: the core's estimate).
export function windowSize(view, fitted) {
  if (!view.open) return CLOSED;
  if (view.result) return { width: 400, height: view.result.trip?.hasEmail === false ? 328 : 236 };
  const estimate = (view.kept.length > 0 ? 68 : 0) + 56 * (view.kept.length + Math.max(view.documents.length, 1));
  const list = Math.min(fitted ?? estimate, 392);
  const message = view.phase === 'failed' && view.message ? 92 : 0;
  return { width: 400, height: list + message + 64 + 68 };
}

// A test of the dock page: `view` is dock_view's answer, the window sized for it; `script`
// adds or replaces answers. The body runs once the page has drawn (unless `drawn` is false).
export function dockTest(pageTest, name, options, body) {
  const { view = dockView(), script = {}, drawn: waitForDrawing = true, ...rest } = options;
  const ok = (result) => [{ result }];
  pageTest(
    name,
    {
      page: '/dock.html',
      viewport: windowSize(view),
      script: { dock_view: ok(view), dock_open: ok(null), dock_close: ok(null), dock_fit: ok(null), ...script },
      ...rest,
    },
    async (context) => {
      if (waitForDrawing) await drawn(context.page);
      await body(context);
    },
  );
}

// The page has drawn a view.
export const drawn = (page) => page.waitForSelector('#dock > *');

// A new view from the core: the window takes its size first, as the core places the
// window before it publishes the view.
export async function showView(page, stub, view, fitted) {
  await page.setViewportSize(windowSize(view, fitted));
  await stub.emit('dock', view);
}

// The arguments of every call of a command so far.
export const argsOf = async (stub, name) => (await stub.commands(name)).map((call) => call.args);

// What the open documents panel shows.
export const panel = (page) =>
  page.evaluate(() => {
    const root = document.getElementById('dock');
    const text = (selector) => root.querySelector(selector)?.textContent ?? null;
    return {
      title: text('.dock-title'),
      sub: text('.dock-sub'),
      message: text('.dock-message'),
      sections: [...root.querySelectorAll('.dock-section')].map((heading) => heading.textContent),
      kept: [...root.querySelectorAll('.dock-row.is-kept')].map((row) => ({
        name: row.querySelector('.dock-doc-kind').textContent,
        state: row.querySelector('.dock-doc-sub')?.textContent ?? null,
        refused: row.querySelector('.dock-dot').classList.contains('is-refused'),
        actions: [...row.querySelectorAll('button')].map((button) => [button.textContent, button.getAttribute('aria-label')]),
      })),
      documents: [...root.querySelectorAll('label.dock-row')].map((row) => ({
        name: row.querySelector('.dock-doc-kind').textContent,
        sub: row.querySelector('.dock-doc-sub').textContent,
        badge: row.querySelector('.dock-badge')?.textContent ?? null,
        ticked: row.querySelector('input').checked,
        disabled: row.querySelector('input').disabled,
      })),
      empty: text('.dock-empty'),
      foot: [...root.querySelectorAll('.dock-foot button')].map((button) => [button.textContent, button.disabled]),
    };
  });

// A long order: the Hoffmann family's fortnight on Gran Canaria, 32 documents (tickets,
// vouchers, insurances and invoices), more than the list shows without scrolling.
const TRAVELLERS = ['Markus', 'Sabine', 'Lena', 'Jonas'];
export const LONG_ORDER = [
  ...TRAVELLERS.flatMap((name, i) => [
    doc(`Flugticket Hinflug ${name} Hoffmann`, { kind: 'Flugticket', number: `DE-4471-${i + 1}`, created: '02.09.2026' }),
    doc(`Flugticket Rückflug ${name} Hoffmann`, { kind: 'Flugticket', number: `DE-4472-${i + 1}`, created: '02.09.2026' }),
    doc(`Reiseversicherung ${name} Hoffmann`, { kind: 'Versicherung', number: `RV-88${i + 1}0`, created: '03.09.2026' }),
  ]),
  ...['Zimmer 1', 'Zimmer 2'].flatMap((room, i) => [
    doc(`Hotelvoucher Maspalomas ${room}`, { kind: 'Voucher', number: `HV-3120${i + 1}`, created: '04.09.2026' }),
    doc(`Halbpension Maspalomas ${room}`, { kind: 'Voucher', number: `HP-3120${i + 1}`, created: '04.09.2026' }),
  ]),
  doc('Transfer Flughafen – Hotel', { kind: 'Voucher', number: 'TR-5501', created: '05.09.2026' }),
  doc('Transfer Hotel – Flughafen', { kind: 'Voucher', number: 'TR-5502', created: '05.09.2026' }),
  doc('Mietwagen Gran Canaria', { kind: 'Voucher', number: 'MW-7710', created: '05.09.2026' }),
  ...['Roque Nublo', 'Palmitos Park', 'Bootstour Mogán', 'Dünen von Maspalomas'].map((trip, i) =>
    doc(`Ausflug ${trip}`, { kind: 'Ausflugsvoucher', number: `AV-60${i + 1}`, created: '06.09.2026' })),
  doc('Reisebestätigung Familie Hoffmann', { kind: 'Reisebestätigung', number: 'RB-2026-0915', created: '01.09.2026' }),
  doc('Sicherungsschein', { kind: 'Sicherungsschein', number: 'SI-0915', created: '01.09.2026' }),
  doc('Parkschein Flughafen Frankfurt', { kind: 'Voucher', number: 'PK-2207', created: '07.09.2026' }),
  doc('Rail&Fly Hoffmann', { kind: 'Bahnticket', number: 'RF-1180', created: '07.09.2026' }),
  doc('Anzahlungsrechnung Familie Hoffmann', { kind: 'Rechnung', number: 'R-2026-0915-1', created: '01.09.2026' }),
  doc('Restzahlungsrechnung Familie Hoffmann', { kind: 'Rechnung', number: 'R-2026-0915-2', created: '08.09.2026' }),
  doc('Rechnung Ausflüge', { kind: 'Rechnung', number: 'R-2026-0915-3', created: '08.09.2026' }),
  doc('Rechnung Mietwagen', { kind: 'Rechnung', number: 'R-2026-0915-4', created: '08.09.2026' }),
  doc('Stornoversicherung Familie Hoffmann', { kind: 'Rechnung', number: 'R-2026-0915-5', created: '08.09.2026' }),
];
