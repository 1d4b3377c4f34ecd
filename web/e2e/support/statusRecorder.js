// Records every status text the session screen shows, in order, in window.__statuses. Several
// changes can reach one observer call, so each change's old value counts as well as the current.
// The page's end-to-end tests install it before the page loads, the window's tests before they
// open a session (the page changes screens without loading a new document).
(() => {
  window.__statuses = [];
  const note = (status) => {
    if (status && window.__statuses[window.__statuses.length - 1] !== status) window.__statuses.push(status);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes' && record.target.getAttribute('data-testid') === 'session-view') {
        note(record.oldValue);
      }
    }
    const view = document.querySelector('[data-testid="session-view"]');
    note(view && view.getAttribute('data-status'));
  }).observe(document, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeOldValue: true,
    attributeFilter: ['data-status'],
  });
})();
