// The page's own texts, in Italian, and the numbers in them in the Italian style. Pure: the
// page and its tests read them from here.

export const STARTING = 'Avvio del programma…';
export const READING_NUMBER = 'In attesa di un numero e di Invio';
export const READING_ENTER = 'In attesa di Invio';
export const COMPUTING = 'Calcolo in corso…';
export const RESTART_HINT = " Per un'altra esecuzione: «Di nuovo» o «Apri file…».";
export const ASK_FIRST = 'Il programma è ancora in esecuzione: interromperlo e ricominciare?';
export const ASK_LEAVE =
  'Il programma è ancora in esecuzione: lasciare la pagina e perdere la sua esecuzione?';
export const PROMPT_LABEL = 'Ingresso della console: i numeri e Invio';
export const REPORT_INTRO = 'Il programma si è fermato con questo messaggio:';
export const BROKEN = 'Errore della pagina: ';

// The status a process ended by the console interrupt gets on Windows, STATUS_CONTROL_C_EXIT.
export const INTERRUPTED_STATUS = 0xc000013a;

const INTEGER = new Intl.NumberFormat('it-IT', {maximumFractionDigits: 0});
const ONE_DECIMAL = new Intl.NumberFormat('it-IT', {
  minimumFractionDigits: 1,
  maximumFractionDigits: 1,
});

export function italianInteger(value) {
  return INTEGER.format(value);
}

// A time as a person reads it: tenths below 10 s, whole seconds below a minute, then minutes
// and seconds, hours and minutes, days.
export function duration(milliseconds) {
  const seconds = milliseconds / 1000;
  if (seconds < 10) return `${ONE_DECIMAL.format(Math.floor(seconds * 10) / 10)} s`;
  const whole = Math.floor(seconds);
  if (whole < 60) return `${whole} s`;
  const minutes = Math.floor(whole / 60);
  if (minutes < 60) return `${minutes} min ${whole % 60} s`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${hours} h ${minutes % 60} min`;
  return `${italianInteger(Math.floor(hours / 24))} giorni`;
}

// The exit status as the status line shows it: in hexadecimal when it reads as a Windows
// status (the top bit set), else in decimal.
function statusNumber(status) {
  return status > 0x7fffffff ? `0x${status.toString(16).toUpperCase()}` : String(status);
}

export function endText(status, milliseconds) {
  const time = milliseconds === null ? '' : `, ${duration(milliseconds)}`;
  if (status === INTERRUPTED_STATUS) {
    return `Interrotto (Ctrl+C): stato di uscita 0xC000013A${time}.${RESTART_HINT}`;
  }
  if (status === 0) return `Fine: stato di uscita 0${time}.${RESTART_HINT}`;
  return `Fine con errore: stato di uscita ${statusNumber(status)}${time}.${RESTART_HINT}`;
}

// The estimate waits for this much of the power, so that it rests on more than the first
// product or two.
const ESTIMATE_AFTER_MS = 1000;

// The status line while the program computes: the time so far and, once the program has told
// how far its power is, the product being formed (k of N) and about how long is left, taken
// from the time per product so far.
export function computingText(elapsedMs, progress) {
  const seconds = Math.floor(elapsedMs / 1000);
  let time = '';
  if (seconds >= 60) time = ` ${duration(elapsedMs)}`;
  else if (seconds >= 1) time = ` ${seconds} s`;
  if (progress === null) return `${COMPUTING}${time}`;
  const {done, total, sinceFirstMs} = progress;
  const forming = Math.min(done + 1, total);
  let text = `${COMPUTING}${time}: prodotto ${italianInteger(forming)} di ${italianInteger(total)}`;
  if (done > 0 && sinceFirstMs >= ESTIMATE_AFTER_MS) {
    text += `, ne mancano circa ${duration((sinceFirstMs / done) * (total - done))}`;
  }
  return text;
}

// Under the report, a line of help for the reports a typing person can cause, by the report's
// message (its second line, the full stop aside); none for any other.
const REPORT_HELP = new Map([
  [
    'Invalid numeric input',
    'Numero non letto: si scrive con il punto come separatore decimale e senza spazi, ' +
      'per esempio 1.5 (non 1,5), -2 o 3e4.',
  ],
  [
    'Range check error',
    'Dimensione fuori dai limiti: serve un numero intero da 0 in su, non troppo grande, per esempio 3.',
  ],
  [
    'Out of memory',
    'Memoria esaurita: la matrice è troppo grande per questo browser; ' +
      'provare una dimensione più piccola.',
  ],
  [
    'Floating point overflow',
    'Numero troppo grande: un elemento o un risultato supera circa 1,8 × 10³⁰⁸; ' +
      'provare valori o un esponente più piccoli.',
  ],
  [
    'Floating point division by zero',
    'Matrice singolare: con un esponente negativo la matrice va invertita, e questa non ha ' +
      'inversa.',
  ],
  [
    'Invalid floating point operation',
    'Operazione senza risultato: un elemento infinito (per esempio 1e9999) moltiplicato per ' +
      'zero, o due infiniti di segno opposto sommati.',
  ],
]);

export function reportHelp(report) {
  const lines = report.split(/\r?\n/).filter((line) => line !== '');
  if (lines.length < 2) return null;
  return REPORT_HELP.get(lines[1].replace(/\.$/, '')) ?? null;
}

// The messages the help knows, for the tests.
export const HELPED_MESSAGES = [...REPORT_HELP.keys()];

// What a screen reader is told of the program's output between two reads (or up to the end):
// the text itself when it is short, else a summary, so that a long output does not flood the
// live region. `resultRows` is [rows, columns] of the result lines written, or null.
export const SPOKEN_LINES = 16;

export function spokenOutput({text, lines, resultRows}) {
  if (lines <= SPOKEN_LINES) {
    return text
      .split(/\r?\n/)
      .map((line) => line.trimEnd())
      .filter((line) => line !== '')
      .join('\n');
  }
  if (resultRows !== null) {
    const [rows, columns] = resultRows.map(italianInteger);
    return `Risultato: ${rows} righe di ${columns} elementi`;
  }
  return `${italianInteger(lines)} righe di output`;
}

export function endSpoken(status) {
  if (status === INTERRUPTED_STATUS) return 'Interrotto (Ctrl+C)';
  return `stato di uscita ${statusNumber(status)}`;
}
