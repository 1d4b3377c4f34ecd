/** How the page's H.264 decoders are configured: Baseline level 3.1, Annex B, low delay. */
export const DECODER_CONFIG: VideoDecoderConfig = { codec: 'avc1.42001f', optimizeForLatency: true };
