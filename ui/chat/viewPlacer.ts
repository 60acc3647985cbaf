/**
 * Where each panel's view goes once every panel has put in the lines of this batch (one of the
 * page's services). Reading the layout (where the view is, how tall the lines are) makes the engine
 * lay out what changed; when each panel read it right after putting in its own lines, a batch of
 * nine panels cost nine layouts, now one. The steps run after the render that drew the lines, before
 * the frame is drawn.
 */
export class ViewPlacer {
  private steps: Array<() => void> = [];

  afterEveryPanelDrew(step: () => void): void {
    this.steps.push(step);
    if (this.steps.length > 1) return;
    queueMicrotask(() => {
      let failure: unknown = null;
      for (const next of this.steps.splice(0)) {
        try {
          next();
        } catch (error) {
          // The other panels still place their views.
          failure ??= error;
        }
      }
      if (failure !== null) throw failure;
    });
  }
}
