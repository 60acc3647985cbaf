/** A panel's placing step; what it answers runs once every panel's step has run. */
export type PlacingStep = () => (() => void) | undefined | void;

/**
 * Where each panel's view goes once every panel has put in the lines of this batch (one of the
 * page's services). Reading the layout (where the view is, how tall the lines are) makes the engine
 * lay out what changed; when each panel read it right after putting in its own lines, a batch of
 * nine panels cost nine layouts, now one. A step that changes the lines again (lines leaving the top
 * once the view has moved up by their height) leaves the reading that follows to what it answers:
 * those run after every panel's step, so all of them share one more layout instead of one each. The
 * steps run after the render that drew the lines, before the frame is drawn.
 */
export class ViewPlacer {
  private steps: PlacingStep[] = [];

  afterEveryPanelDrew(step: PlacingStep): void {
    this.steps.push(step);
    if (this.steps.length > 1) return;
    queueMicrotask(() => {
      let failure: unknown = null;
      // The other panels still place their views.
      const run = <T>(step: () => T): T | undefined => {
        try {
          return step();
        } catch (error) {
          failure ??= error;
          return undefined;
        }
      };
      const then: Array<() => void> = [];
      for (const next of this.steps.splice(0)) {
        const after = run(next);
        if (after) then.push(after);
      }
      for (const after of then) run(after);
      if (failure !== null) throw failure;
    });
  }
}
