// Form pieces shared by the account dialogs and pages.
import { useState } from 'react';
import { errorText } from '../bridge.js';
import { tooShort } from '../account.js';

// One request a form sends: `submit` clears the last refusal, marks the request running (the
// form's guard against sending twice) and keeps the refusal's message for the form to show.
export function useRequest(request) {
  const [error, setError] = useState(null);
  const [running, setRunning] = useState(false);
  const submit = async () => {
    setError(null);
    setRunning(true);
    try {
      await request();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setRunning(false);
    }
  };
  return { error, setError, running, submit };
}

// A dialog's footer: the outline button that closes it, then the one that sends it.
export function DialogFooter({ onClose, closeLabel = 'Cancel', label, runningLabel, running, disabled, onSubmit, danger }) {
  return (
    <>
      <button type="button" className="btn-outline" onClick={onClose}>
        {closeLabel}
      </button>
      <button type="button" className={danger ? 'btn-danger' : 'btn-primary'} disabled={disabled} onClick={onSubmit}>
        {running ? runningLabel : label}
      </button>
    </>
  );
}

export function ErrorText({ error }) {
  if (!error) return null;
  return (
    <p className="field-error" role="alert">
      {error}
    </p>
  );
}

export function TextField({ id, label, value, onChange, type = 'text', className, multiline = false, ...input }) {
  const props = {
    id,
    value,
    onChange: (e) => onChange(e.target.value),
    ...input,
  };
  return (
    <div className={className ? `form-row ${className}` : 'form-row'}>
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      {multiline ? (
        <textarea className="field-textarea" {...props} />
      ) : (
        <input className="field-input" type={type} {...props} />
      )}
    </div>
  );
}

// A new password and its confirmation, with what they still lack shown while typing, then the
// refusal of the last request.
export function NewPasswordFields({ idPrefix, confirmLabel, password, confirmation, onPassword, onConfirmation, error }) {
  return (
    <>
      <TextField
        id={`${idPrefix}-new-password`}
        label="New password"
        type="password"
        autoComplete="new-password"
        value={password}
        onChange={onPassword}
      />
      <TextField
        id={`${idPrefix}-confirm-password`}
        label={confirmLabel}
        type="password"
        autoComplete="new-password"
        value={confirmation}
        onChange={onConfirmation}
      />
      {password !== '' && tooShort(password) && <p className="field-error">Use at least 8 characters.</p>}
      {confirmation !== '' && confirmation !== password && <p className="field-error">Passwords do not match.</p>}
      <ErrorText error={error} />
    </>
  );
}
