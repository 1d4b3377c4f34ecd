/**
 * Knows whether a CSS transition or a finite CSS animation runs under a root: while one does, an
 * element may slide or fade in every frame (the toolbar), so whoever tracks their boxes measures
 * every frame until it ends. Infinite animations (the REC badge's pulsing dot) cycle in place and
 * are not counted, or the screen would be measured every frame for as long as they show.
 */
export class MotionWatch {
  /** Per element, the transitions and animations running on it, with when each began. */
  private readonly running = new Map<Element, Map<string, number>>();

  constructor(
    private readonly root: Element,
    /** Called when a motion begins or ends. */
    private readonly changed: () => void,
    private readonly now: () => number = () => performance.now(),
  ) {
    for (const type of STARTS) root.addEventListener(type, this.onStart);
    for (const type of ENDS) root.addEventListener(type, this.onEnd);
  }

  /** Whether anything is still moving. */
  get moving(): boolean {
    const now = this.now();
    for (const [element, motions] of this.running) {
      // An element removed mid-way, or whose end event never came (hidden mid-way), moves no more.
      for (const [name, since] of motions) if (now - since > LONGEST_MOTION_MS) motions.delete(name);
      if (!element.isConnected || motions.size === 0) this.running.delete(element);
    }
    return this.running.size > 0;
  }

  close(): void {
    for (const type of STARTS) this.root.removeEventListener(type, this.onStart);
    for (const type of ENDS) this.root.removeEventListener(type, this.onEnd);
    this.running.clear();
  }

  private readonly onStart = (event: Event) => {
    const element = event.target;
    if (!(element instanceof Element)) return;
    if (event.type === 'animationstart' && endless(element, animationName(event))) return;
    let motions = this.running.get(element);
    if (!motions) this.running.set(element, (motions = new Map()));
    motions.set(motionKey(event), this.now());
    this.changed();
  };

  private readonly onEnd = (event: Event) => {
    const element = event.target;
    if (!(element instanceof Element)) return;
    const motions = this.running.get(element);
    motions?.delete(motionKey(event));
    if (motions?.size === 0) this.running.delete(element);
    this.changed();
  };
}

/** Far longer than any transition of the session screen (300 ms). */
const LONGEST_MOTION_MS = 5000;

const STARTS = ['transitionrun', 'animationstart'] as const;
const ENDS = ['transitionend', 'transitioncancel', 'animationend', 'animationcancel'] as const;

const animationName = (event: Event) => (event as Partial<AnimationEvent>).animationName ?? '';

const motionKey = (event: Event) =>
  event.type.startsWith('transition')
    ? `transition:${(event as Partial<TransitionEvent>).propertyName ?? ''}`
    : `animation:${animationName(event)}`;

function endless(element: Element, name: string): boolean {
  const style = getComputedStyle(element);
  const names = style.animationName.split(',').map((part) => part.trim());
  const counts = style.animationIterationCount.split(',').map((part) => part.trim());
  const index = Math.max(0, names.indexOf(name));
  // CSS repeats the shorter list to the length of the names.
  return counts[index % counts.length] === 'infinite';
}
