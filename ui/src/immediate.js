// React's scheduler runs its work in a task of its own: through setImmediate where the page has it,
// else through a MessageChannel. WebKit hands every message on a MessageChannel, even between two
// ports of one page, over through the network process (a request for the port's messages and its
// reply, then a receipt), so each render with effects, once a second on a connected Home, woke the
// web process four times more and the network process too. A message the window posts to itself
// is queued in the page and crosses no process. Imported before React.
const MARK = 'harrowlyne:immediate';
const queue = [];
let listening = false;

function runQueued(event) {
  if (event.data !== MARK) return;
  event.stopImmediatePropagation();
  // What the tasks queue meanwhile runs in the next round, as a task of its own.
  // One that throws leaves the others to run, and its error reported as an uncaught one.
  const tasks = queue.splice(0);
  for (const task of tasks) {
    try {
      task();
    } catch (error) {
      setTimeout(() => {
        throw error;
      });
    }
  }
}

export function installImmediate(target = globalThis) {
  if (typeof target.setImmediate === 'function' || typeof window === 'undefined') return;
  if (!listening) window.addEventListener('message', runQueued);
  listening = true;
  target.setImmediate = (callback, ...args) => {
    queue.push(() => callback(...args));
    if (queue.length === 1) window.postMessage(MARK, '*');
  };
}

installImmediate();
