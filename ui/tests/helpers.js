// Promises the test resolves by hand, to hold a command open.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

export const errorReply = (code, message, extra = {}) => ({
  code,
  message,
  challenge_token: null,
  expires_in: null,
  ...extra,
});
