import { beforeEach, describe, expect, it } from 'vitest';

import { MACHINE_MARKS_KEY, RECENT_LIMIT, parseMarks, useMachineMarksStore } from './machineMarksStore';

const ALICE = 'http://server:1\nu1';
const BOB = 'http://server:1\nu2';

beforeEach(() => {
  useMachineMarksStore.getState().selectAccount(null);
  localStorage.clear();
});

describe('machine marks', () => {
  it('keeps the latest connections first, each once, at most ten', () => {
    const marks = useMachineMarksStore.getState();
    marks.selectAccount(ALICE);
    for (let i = 0; i < RECENT_LIMIT + 3; i++) useMachineMarksStore.getState().noteConnected(`m${i}`);
    useMachineMarksStore.getState().noteConnected('m5');
    const { recent } = useMachineMarksStore.getState();
    expect(recent).toHaveLength(RECENT_LIMIT);
    expect(recent.slice(0, 3)).toEqual(['m5', 'm12', 'm11']);
    expect(recent.filter((id) => id === 'm5')).toHaveLength(1);
  });

  it('keeps each account apart and reads them again', () => {
    useMachineMarksStore.getState().selectAccount(ALICE);
    useMachineMarksStore.getState().toggleStar('m1');
    useMachineMarksStore.getState().selectAccount(BOB);
    expect(useMachineMarksStore.getState().starred).toEqual([]);
    useMachineMarksStore.getState().toggleStar('m2');
    useMachineMarksStore.getState().selectAccount(null);
    expect(useMachineMarksStore.getState().starred).toEqual([]);
    useMachineMarksStore.getState().selectAccount(ALICE);
    expect(useMachineMarksStore.getState().starred).toEqual(['m1']);
    useMachineMarksStore.getState().toggleStar('m1');
    expect(JSON.parse(localStorage.getItem(MACHINE_MARKS_KEY)!)).toEqual({
      [ALICE]: { starred: [], recent: [] },
      [BOB]: { starred: ['m2'], recent: [] },
    });
  });

  it('signed out, nothing is written', () => {
    useMachineMarksStore.getState().toggleStar('m1');
    expect(localStorage.getItem(MACHINE_MARKS_KEY)).toBeNull();
  });

  it.each([
    ['not an object', 'oops', { starred: [], recent: [] }],
    ['lists of other things', { starred: [1, 'a', null, 'a'], recent: 'b' }, { starred: ['a'], recent: [] }],
    ['too many recent ones', { starred: [], recent: Array.from({ length: 15 }, (_, i) => `r${i}`) }, { starred: [], recent: Array.from({ length: 10 }, (_, i) => `r${i}`) }],
  ])('reads a kept entry with %s safely', (_name, raw, expected) => {
    expect(parseMarks(raw)).toEqual(expected);
  });

  it('an unreadable entry in storage means no marks', () => {
    localStorage.setItem(MACHINE_MARKS_KEY, '{not json');
    useMachineMarksStore.getState().selectAccount(ALICE);
    expect(useMachineMarksStore.getState()).toMatchObject({ starred: [], recent: [] });
  });
});
