import { useCallback, useEffect, type KeyboardEvent, type RefObject } from 'react';

const ROW = '[data-testid="machine-row"]';

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT';
}

/**
 * The machine list from the keyboard: "/" (outside a text field) or Ctrl+F / Cmd+F puts the focus
 * in the search field; Down from there goes to the first row; Up and Down move between rows (the
 * list draws a margin of rows beyond the view, and focusing one scrolls it into view), and Up from
 * the first row goes back to the search field. Enter on a row is the row's own.
 */
export function useListKeys(search: RefObject<HTMLInputElement | null>, list: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      const find = (event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'f';
      const slash = event.key === '/' && !event.ctrlKey && !event.metaKey && !event.altKey && !isTextField(event.target);
      if (!find && !slash) return;
      event.preventDefault();
      search.current?.focus();
      search.current?.select();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [search]);

  const rows = useCallback(() => Array.from(list.current?.querySelectorAll<HTMLElement>(ROW) ?? []), [list]);

  const onSearchKeyDown = useCallback(
    (event: KeyboardEvent<HTMLInputElement>) => {
      if (event.key !== 'ArrowDown') return;
      const first = rows()[0];
      if (!first) return;
      event.preventDefault();
      first.focus();
    },
    [rows],
  );

  const onListKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      const all = rows();
      const at = all.indexOf(event.target as HTMLElement);
      if (at < 0) return;
      let next: number | null = null;
      if (event.key === 'ArrowDown') next = Math.min(at + 1, all.length - 1);
      else if (event.key === 'ArrowUp') next = at - 1;
      if (next === null) return;
      event.preventDefault();
      // The first row drawn is the list's first only at the top; above it, Up scrolls it into view.
      if (next < 0 && list.current?.firstElementChild?.getAttribute('aria-hidden') !== 'true') search.current?.focus();
      else all[Math.max(next, 0)].focus();
    },
    [rows, search, list],
  );

  return { onSearchKeyDown, onListKeyDown };
}
