import { Shield, ShieldAlert, ShieldCheck } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import { overPicture } from './overPicture';
import type { ChannelTrust } from './useChannelTrust';

export interface ChannelTrustBadgeProps {
  controlsVisible: boolean;
  trust: ChannelTrust;
}

/** The verification code with a shield, bottom right over the picture, once the stream is keyed. */
export function ChannelTrustBadge({ controlsVisible, trust }: ChannelTrustBadgeProps) {
  const { t } = useTranslation();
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
      className={`group pointer-events-auto relative ml-auto shrink-0 transition-opacity duration-300 hover:opacity-100 ${
        controlsVisible ? 'opacity-100' : 'opacity-30'
      }`}
    >
      <div
        className="flex items-center gap-2 rounded-lg border border-surface-700 bg-black/80 px-3 py-1.5 font-mono text-xs text-surface-300 backdrop-blur-[4px] native:bg-black native:backdrop-blur-none"
        aria-describedby="verify-explanation"
        data-testid="channel-trust-box"
        {...overPicture}
      >
        <Icon className={`h-3.5 w-3.5 ${iconColour}`} aria-hidden="true" data-testid="channel-shield" />
        <span data-testid="verification-code">{t('session.trust.verify', { code: trust.code })}</span>
        {legacy && (
          <>
            <span className="text-surface-600">|</span>
            <span className="text-fair" data-testid="legacy-note">
              {t('session.trust.legacyNote')}
            </span>
          </>
        )}
      </div>
      <div
        id="verify-explanation"
        role="tooltip"
        {...overPicture}
        className="pointer-events-none absolute right-0 bottom-full mb-2 hidden w-72 rounded-lg border border-surface-700 bg-surface-900 px-3 py-2 text-xs text-surface-300 group-hover:block"
      >
        {t('session.trust.explanation')}
      </div>
    </div>
  );
}
