/** A panel's placing step; the step it answers runs once every panel's step of this round has run. */
export type PlacingStep = () => PlacingStep | undefined | void;

/**
 * Where each panel's view goes once every panel has put in the lines of this batch (one of the
 * page's services). Reading the layout (where the view is, how tall the lines are) makes the engine
 * lay out what changed; when each panel read it right after putting in its own lines, a batch of
 * nine panels cost nine layouts, now one. The steps run in rounds, each round's after every step of
 * the round before: a view that reads, then changes its lines (the oldest leaving the top once it
 * moved up by their height), then reads again (to go to the end) does each in a round of its own,
 * so every panel's reading shares one layout instead of one for each panel whose lines changed.
 * The steps run after the render that drew the lines, before the frame is drawn.
 */
export class ViewPlacer {
  private steps: PlacingStep[] = [];

  afterEveryPanelDrew(step: PlacingStep): void {
    this.steps.push(step);
    if (this.steps.length > 1) return;
    queueMicrotask(() => {
      let failure: unknown = null;
      let round = this.steps.splice(0);
      while (round.length > 0) {
        const next: PlacingStep[] = [];
        for (const step of round) {
          try {
            const then = step();
            if (then) next.push(then);
          } catch (error) {
            // The other panels still place their views.
            failure ??= error;
          }
        }
        round = next;
      }
      if (failure !== null) throw failure;
    });
  }
}
