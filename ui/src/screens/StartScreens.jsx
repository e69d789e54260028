// The two full-window screens shown before sign-in: the first load and the administrator approval.
import { AppIcon, Wordmark } from '../components/brand.jsx';

function StartMark() {
  return (
    <div className="loading-mark">
      <span className="loading-icon">
        <AppIcon size={96} />
      </span>
      <Wordmark height={22} />
    </div>
  );
}

function LoadingTrack() {
  return (
    <div className="loading-track" aria-hidden="true">
      <div className="loading-bar" />
    </div>
  );
}

export function LoadingScreen({ message }) {
  return (
    <div className="loading-screen" role="status" aria-live="polite">
      <StartMark />
      <LoadingTrack />
      <p className="loading-text">{message ?? 'Starting Harrowlyne…'}</p>
    </div>
  );
}

export function ElevationGate({ phase, error, prompt, onRetry, onSkip }) {
  const declined = phase === 'declined';
  return (
    <div className="loading-screen" role="status" aria-live="polite">
      <StartMark />
      {!declined && <LoadingTrack />}
      <p className="loading-text">
        {declined ? 'Administrator rights are required to create the VPN tunnel.' : 'Waiting for administrator approval…'}
      </p>
      {!declined && (
        <p className="elevation-detail">{`Enter your password in the ${prompt}. You will not be asked again this session.`}</p>
      )}
      {declined && error && (
        <p className="elevation-detail" role="alert">
          {error}
        </p>
      )}
      {declined && !error && (
        <p className="elevation-detail">{`Approve the ${prompt} to continue, or open the app without connecting.`}</p>
      )}
      {declined && (
        <div className="elevation-actions">
          <button type="button" className="btn-primary" onClick={onRetry}>
            Try again
          </button>
          <button type="button" className="btn-outline" onClick={onSkip}>
            Continue without connecting
          </button>
        </div>
      )}
    </div>
  );
}
