// Form pieces shared by the account dialogs and pages.
import { useState } from 'react';
import { errorText } from '../bridge.js';
import { tooShort } from '../account.js';
import { Modal } from '../components/widgets.jsx';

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

// A dialog that sets a new password: the new password and its confirmation, with what they still
// lack shown while typing, then the refusal of the last request. `children` are the fields above
// them, `ready` whether those are filled in; `onSave(password, confirmation)` sends the request,
// and the dialog closes when it succeeds.
export function NewPasswordDialog({
  title,
  description,
  submitLabel,
  idPrefix,
  confirmLabel,
  ready = true,
  onSave,
  onClose,
  children,
}) {
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const { error, running, submit } = useRequest(async () => {
    await onSave(password, confirmation);
    onClose();
  });
  const disabled = running || !ready || tooShort(password) || password !== confirmation;

  return (
    <Modal
      title={title}
      description={description}
      size="small"
      onClose={onClose}
      footer={
        <DialogFooter
          onClose={onClose}
          label={submitLabel}
          runningLabel="Saving…"
          running={running}
          disabled={disabled}
          onSubmit={submit}
        />
      }
    >
      <div className="form-stack">
        {children}
        <TextField
          id={`${idPrefix}-new-password`}
          label="New password"
          type="password"
          autoComplete="new-password"
          value={password}
          onChange={setPassword}
        />
        <TextField
          id={`${idPrefix}-confirm-password`}
          label={confirmLabel}
          type="password"
          autoComplete="new-password"
          value={confirmation}
          onChange={setConfirmation}
        />
        {password !== '' && tooShort(password) && <p className="field-error">Use at least 8 characters.</p>}
        {confirmation !== '' && confirmation !== password && <p className="field-error">Passwords do not match.</p>}
        <ErrorText error={error} />
      </div>
    </Modal>
  );
}
