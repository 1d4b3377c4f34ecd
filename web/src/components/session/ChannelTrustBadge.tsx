import { Shield, ShieldAlert, ShieldCheck } from 'lucide-react';

import type { ChannelTrust } from './useChannelTrust';

export interface ChannelTrustBadgeProps {
  controlsVisible: boolean;
  trust: ChannelTrust;
}

export const LEGACY_NOTE = 'legacy encryption: directions share a key';
export const VERIFY_EXPLANATION =
  'The same code must show on the remote machine. If it differs, something between you and the ' +
  'machine can read and change this session: disconnect.';

/** The verification code with a shield, bottom right over the picture, once the stream is keyed. */
export function ChannelTrustBadge({ controlsVisible, trust }: ChannelTrustBadgeProps) {
  if (trust.code === null) return null;
  const legacy = trust.version === 1;
  // Green once each direction has its own key, yellow on the legacy protocol, plain meanwhile.
  const [Icon, iconColour] =
    trust.version === 2
      ? [ShieldCheck, 'text-online']
      : legacy
        ? [ShieldAlert, 'text-fair']
        : [Shield, 'text-surface-400'];
  return (
    <div
      data-testid="channel-trust"
      className={`group absolute right-4 bottom-4 z-10 transition-opacity duration-300 hover:opacity-100 ${
        controlsVisible ? 'opacity-100' : 'opacity-30'
      }`}
    >
      <div
        className="flex items-center gap-2 rounded-lg border border-surface-700 bg-black/80 px-3 py-1.5 font-mono text-xs text-surface-300 backdrop-blur-[4px]"
        aria-describedby="verify-explanation"
      >
        <Icon className={`h-3.5 w-3.5 ${iconColour}`} aria-hidden="true" data-testid="channel-shield" />
        <span data-testid="verification-code">Verify: {trust.code}</span>
        {legacy && (
          <>
            <span className="text-surface-600">|</span>
            <span className="text-fair" data-testid="legacy-note">
              {LEGACY_NOTE}
            </span>
          </>
        )}
      </div>
      <div
        id="verify-explanation"
        role="tooltip"
        className="pointer-events-none absolute right-0 bottom-full mb-2 hidden w-72 rounded-lg border border-surface-700 bg-surface-900 px-3 py-2 text-xs text-surface-300 group-hover:block"
      >
        {VERIFY_EXPLANATION}
      </div>
    </div>
  );
}
