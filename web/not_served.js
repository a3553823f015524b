// Opened from the disk (a double-click on index.html), the page can load none of its modules,
// start no worker and fetch no program: a browser loads modules from a web server only. This
// classic script still runs, and says so in Italian, with the way out.
'use strict';
if (location.protocol === 'file:') {
  const text =
    'Questa pagina va aperta da un server web (HTTP), non come file. Dalla cartella ' +
    'del programma: make serve, poi http://127.0.0.1:8000/; oppure un qualsiasi server di file ' +
    'statici nella cartella della pagina (per esempio python3 -m http.server).';
  const message = document.createElement('p');
  message.className = 'not-served';
  message.textContent = text;
  document.getElementById('terminal').append(message);
  document.getElementById('status').textContent = text;
  document.body.dataset.state = 'broken';
}
