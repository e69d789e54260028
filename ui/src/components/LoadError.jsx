// A list that could not be loaded says so, with the backend's message and a way to ask again,
// instead of looking as if it were still loading.
export function LoadError({ message, onRetry }) {
  return (
    <div className="error-banner load-error" role="alert">
      <span>{message}</span>
      {onRetry && (
        <button type="button" className="btn-small" onClick={onRetry}>
          Try again
        </button>
      )}
    </div>
  );
}
