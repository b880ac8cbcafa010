// The page's one namespace, and what every page file shares through it: how a
// file offers what it defines, how it reaches what an earlier file offered,
// the browser's timers in the form every module takes, and quiet().
//
// The page loads plain scripts in the order of index.html, this one first:
// there everything a file offers lands in the single global `Lirvano`. Under
// Node (the unit tests) the same call becomes the file's module exports and
// `use` is require. So every page file is written as
//
//   (function (lirvano) {
//     const protocol = lirvano.use('protocol');
//     ...
//     lirvano.offer('thing', { Thing });
//   })(typeof require === 'function' ? require('./lirvano.js').forModule(module) : Lirvano);
(function (root) {
  'use strict';

  // Wrapped rather than stored: the browser's timer functions throw "Illegal
  // invocation" when called as methods of another object. Tests hand modules
  // a fake clock of the same shape instead.
  const timers = {
    setTimeout: (fn, ms) => root.setTimeout(fn, ms),
    clearTimeout: (id) => root.clearTimeout(id),
    setInterval: (fn, ms) => root.setInterval(fn, ms),
    clearInterval: (id) => root.clearInterval(id),
  };

  // Promises of optional browser features (resume, full screen, orientation
  // lock, play) may reject; none of those failures matter to the page.
  function quiet(p) {
    if (p && typeof p.catch === 'function') p.catch(() => {});
  }

  if (typeof require === 'function' && typeof module === 'object' && module) {
    module.exports = {
      timers,
      quiet,
      forModule: (mod) => ({
        timers,
        quiet,
        offer: (name, api) => {
          mod.exports = api;
        },
        use: (name) => require('./' + name + '.js'),
      }),
    };
    return;
  }

  const lirvano = {
    timers,
    quiet,
    offer(name, api) {
      lirvano[name] = api;
    },
    use(name) {
      const api = lirvano[name];
      if (!api) throw new Error(name + '.js must be loaded before its users');
      return api;
    },
  };
  root.Lirvano = lirvano;
})(globalThis);
