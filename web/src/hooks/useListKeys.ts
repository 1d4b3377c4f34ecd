import { useCallback, useEffect, type KeyboardEvent, type RefObject } from 'react';

const ROW = '[data-testid="machine-row"]';

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT';
}

/**
 * The machine list from the keyboard: "/" (outside a text field) or Ctrl+F / Cmd+F puts the focus
 * in the search field; Down from there goes to the first row; Up, Down, Home and End move between
 * rows, and Up from the first row goes back to the search field. Enter on a row is the row's own.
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
      else if (event.key === 'Home') next = 0;
      else if (event.key === 'End') next = all.length - 1;
      if (next === null) return;
      event.preventDefault();
      if (next < 0) search.current?.focus();
      else all[next].focus();
    },
    [rows, search],
  );

  return { onSearchKeyDown, onListKeyDown };
}
