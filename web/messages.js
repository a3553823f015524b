// The messages between the page (page.js) and the program's worker (worker.js), each made by
// one function here, so that both sides agree on their names and fields.
//
// Page to worker:
//   start  {module, stdin, args}  the run: the compiled module, a chosen file's bytes or null
//                                 (the console), the program's arguments
//   line   {bytes, ahead}         the line a waiting read asked for, and the whole lines typed
//                                 after it, each {bytes, echo}, for the reads to come
// Worker to page:
//   out      {bytes, echoes}  standard output; echoes: [offset, text], the console's echo of a
//                             line typed ahead, shown before the byte at that offset
//   err      {bytes}          standard error
//   read     {}               a read waits for a line
//   progress {done, total}    the power has formed `done` of its `total` products
//   exit     {status}         the program ended with its exit status
//   broken   {text}           the host itself failed

export const START = 'start';
export const LINE = 'line';
export const OUT = 'out';
export const ERR = 'err';
export const READ = 'read';
export const PROGRESS = 'progress';
export const EXIT = 'exit';
export const BROKEN = 'broken';

export const startMessage = (module, stdin, args) => ({type: START, module, stdin, args});
export const lineMessage = (bytes, ahead) => ({type: LINE, bytes, ahead});
export const outMessage = (bytes, echoes) => ({type: OUT, bytes, echoes});
export const errMessage = (bytes) => ({type: ERR, bytes});
export const readMessage = () => ({type: READ});
export const progressMessage = (done, total) => ({type: PROGRESS, done, total});
export const exitMessage = (status) => ({type: EXIT, status});
export const brokenMessage = (text) => ({type: BROKEN, text});
