// The page's scripts and their tests: eslint's recommended rules, each file with the globals
// of where it runs (npx eslint . in web/, as .ci/lint does).
import js from '@eslint/js';
import globals from 'globals';

export default [
  {ignores: ['node_modules/']},
  js.configs.recommended,
  {
    files: ['page.js', 'not_served.js'],
    languageOptions: {
      // The terminal and its fit addon are classic scripts before the page's own.
      globals: {...globals.browser, Terminal: 'readonly', FitAddon: 'readonly'},
    },
  },
  {files: ['not_served.js'], languageOptions: {sourceType: 'script'}},
  {files: ['worker.js', 'rows_worker.js'], languageOptions: {globals: globals.worker}},
  // Shared by the page, the worker and node: the language's own globals and the decoder.
  {
    files: ['console.js', 'texts.js', 'messages.js'],
    languageOptions: {globals: {TextDecoder: 'readonly'}},
  },
  {files: ['eslint.config.js', 'tests/*.test.mjs'], languageOptions: {globals: globals.node}},
  // The browser tests run in node and hand functions to the page, which run there.
  {
    files: ['tests/browser*.mjs', 'tests/lanes.mjs', 'tests/relaxed_madd.mjs'],
    languageOptions: {globals: {...globals.node, ...globals.browser}},
  },
  {
    rules: {
      'no-unused-vars': ['error', {caughtErrors: 'none'}],
      eqeqeq: 'error',
      'prefer-const': 'error',
      'no-var': 'error',
    },
  },
];
