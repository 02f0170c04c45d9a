// Every sentence and label the main window says about a state, a time, a count, a file
// name, a refused file and the running version, so the same state is never called two
// different things on two pages. Pure functions of the core's records.

export const CODE_LENGTH = 8;

// The pairing-code characters in a text: upper case letters and digits, at most eight.
export function codeChars(text) {
  return String(text ?? '')
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '')
    .slice(0, CODE_LENGTH);
}

// The code as shown and sent: the hyphen appears from the fifth character on.
export function formatCode(chars) {
  return chars.length > 4 ? `${chars.slice(0, 4)}-${chars.slice(4)}` : chars;
}

// A short relative time for an RFC 3339 text; empty for a text that is no date.
export function shortTime(at, now = new Date()) {
  const then = typeof at === 'string' ? new Date(at) : new Date(Number.NaN);
  if (Number.isNaN(then.getTime())) return '';
  const current = new Date(now);
  const minutes = Math.floor((current - then) / 60_000 + 0.5);
  if (minutes < 1) return 'gerade eben';
  if (minutes < 60) return `vor ${minutes} Min.`;
  // Whole local days between the two dates; a day of 23 or 25 hours still counts as one.
  const days = Math.round((localMidnight(current) - localMidnight(then)) / 86_400_000);
  if (days === 0) return `${two(then.getHours())}:${two(then.getMinutes())}`;
  if (days === 1) return 'gestern';
  return `${two(then.getDate())}.${two(then.getMonth() + 1)}.`;
}

// A file name as the office reads it: the booking program's upload marker in words, the
// extension dropped.
export function documentName(fileName) {
  return String(fileName ?? '')
    .replace(/\.pdf(?=(?: \(unterschrieben\))?\.pdf$)/i, '')
    .replace(/\.pdf$/i, '')
    .replace(/##V(\d+)##/g, ' (Vorgang $1)')
    .replace(/\s+/g, ' ')
    .trim();
}

// "Abreise" and the trip's start date. The date is a calendar date and is written as
// such, so it never shifts with the computer's time zone.
export function departure(trip) {
  const match = /^(\d{4})-(\d{2})-(\d{2})(?:$|T)/.exec(trip?.startDate ?? '');
  if (!match) return null;
  const [year, month, day] = match.slice(1).map(Number);
  const date = new Date(Date.UTC(year, month - 1, day));
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  return `Abreise ${two(day)}.${two(month)}.${String(year).padStart(4, '0')}`;
}

// Counts: the number and its word joined by a no-break space, so a line never ends
// between them.
const counted = (count, one, many) => `${count}\u00a0${count === 1 ? one : many}`;

export const documents = (count) => counted(count, 'Unterlage', 'Unterlagen');

export const trips = (count) => counted(count, 'Reise', 'Reisen');

export const fileCount = (count) => counted(count, 'Datei', 'Dateien');

const ACTIVITY = {
  created: { label: 'Neue Reise angelegt', tone: 'ok' },
  updated: { label: 'Reise aktualisiert', tone: 'ok' },
  attached: { label: 'Unterlage zugeordnet', tone: 'ok' },
  draft: { label: 'Zur Prüfung im Portal', tone: 'warn' },
  duplicate: { label: 'Schon übertragen', tone: 'idle' },
  ignored: { label: 'Keine Reiseunterlage', tone: 'idle' },
  failed: { label: 'Fehlgeschlagen', tone: 'err' },
};

// Label and tone of a document's transfer status. Why a queued document waits is known
// only from the state, so only that status reads the state.
export function activityMeta(status, state) {
  if (status === 'queued') {
    if (state && !state.online) return { label: 'Wartet auf Internet', tone: 'idle', busy: false };
    if (state?.paused) return { label: 'Wartet, pausiert', tone: 'idle', busy: false };
    return { label: 'Wird übertragen', tone: 'busy', busy: true };
  }
  const meta = Object.hasOwn(ACTIVITY, status) ? ACTIVITY[status] : { label: 'Unbekannter Zustand', tone: 'idle' };
  return { ...meta, busy: false };
}

// Whether the service's sentence is shown beside the label: for a draft, an ignored file,
// a failure or an update it is the explanation.
export function showsMessage(status) {
  return ['draft', 'ignored', 'failed', 'updated'].includes(status);
}

const PAPERWORK = { payroll: 'Lohnunterlage', accounts: 'Buchhaltungsunterlage', tax: 'Steuerunterlage', bank: 'Bankunterlage' };

// Title, short reason and icon of a refused file. Office paperwork is named only by its
// kind, never by its file name.
export function skippedMeta(item) {
  switch (item.reason) {
    case 'paperwork':
      return {
        title: Object.hasOwn(PAPERWORK, item.kind) ? PAPERWORK[item.kind] : 'Buchhaltungsunterlage',
        why: 'Nie übertragen',
        icon: 'lock',
      };
    case 'list':
      return { title: 'Liste aus dem Buchungsprogramm', why: 'Nie übertragen', icon: 'lock' };
    case 'otherAgency':
      return { title: 'Ohne Bezug zu Ihrem Büro', why: 'Ihr Büro steht nicht darin', icon: 'skip' };
    case 'unreadable':
      return { title: 'Kein lesbarer Text', why: 'Etwa ein Scan', icon: 'skip' };
    default:
      return { title: 'Keine Reiseunterlage erkannt', why: 'Nicht übertragen', icon: 'skip' };
  }
}

// Where a refused file lay. The booking program's own folders are never named after a vendor.
export function skippedPlace(item, state) {
  if (!item.place) return 'Von Hand gewählt';
  const programFolder = (state?.watchedFolders ?? []).some(
    (folder) => folder.kind === 'program' && folder.label === item.place,
  );
  return programFolder ? 'Buchungsprogramm' : item.place;
}

// The version line at the foot of every screen.
export function versionLine(version, update) {
  const own = version ? `Brelvano Voravez ${version}` : 'Brelvano Voravez';
  const next = update?.version ? `Update ${update.version}` : 'Ein Update';
  if (update?.state === 'downloading') return `${own} · ${next} wird geladen`;
  if (update?.state === 'ready') return `${own} · ${next} wird im nächsten ruhigen Moment installiert`;
  return own;
}

// The system the pages run on, from the web view's user-agent text.
export function platformOf(userAgent) {
  if (/windows/i.test(userAgent)) return 'windows';
  if (/linux/i.test(userAgent)) return 'linux';
  return 'other';
}

// Decided once; guarded so node can import this module.
export const platform = platformOf(globalThis.navigator?.userAgent ?? '');

// Where the notification-area icon lives. Only Windows has the taskbar corner and its
// overflow arrow; elsewhere the indicator sits in the status area of the desktop's panel.
export function trayPlaceOf(system) {
  return system === 'windows'
    ? 'unten rechts neben der Uhr (eventuell hinter dem kleinen Pfeil)'
    : 'als Symbol im Statusbereich der Leiste';
}

export const trayPlace = trayPlaceOf(platform);

// One or more characters that are neither white space nor "@", "@", more of them, a dot and
// at least two more up to the end. Callers trim first.
export function isValidEmail(text) {
  return typeof text === 'string' && /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/.test(text);
}

function localMidnight(date) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

function two(number) {
  return String(number).padStart(2, '0');
}
