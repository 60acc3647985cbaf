/** What the service's streams are: H.264 video with AAC sound in fragmented MP4, fed through Media Source Extensions. */
export const STREAM_VIDEO_TYPE = 'video/mp4; codecs="avc1.42E01E,mp4a.40.2"';

/** The Debian and Ubuntu packages that give the web engine (GStreamer) those decoders. */
export const DECODER_PACKAGES = ['gstreamer1.0-libav'];

export const NO_VIDEO_TEXT =
  `This system cannot play the streams' video (H.264 with AAC sound): the web engine has no decoder for it. ` +
  `Install GStreamer's decoders (on Debian or Ubuntu: ${DECODER_PACKAGES.join(' ')}) and start QuorVista again.`;

/** Whether the engine can play the streams, asked once per page: the answer holds for the page's life. */
export class VideoSupport {
  private answer: boolean | undefined;

  canPlayStreams(): boolean {
    if (this.answer === undefined) {
      try {
        this.answer = typeof MediaSource === 'function' && MediaSource.isTypeSupported(STREAM_VIDEO_TYPE);
      } catch {
        this.answer = false;
      }
    }
    return this.answer;
  }
}
