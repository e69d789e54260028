// Form pieces shared by the account dialogs.
import { tooShort } from '../account.js';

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

// What a new password still lacks, shown while typing, then the refusal of the last request.
export function PasswordRules({ password, confirmation, error }) {
  return (
    <>
      {password !== '' && tooShort(password) && <p className="field-error">Use at least 8 characters.</p>}
      {confirmation !== '' && confirmation !== password && <p className="field-error">Passwords do not match.</p>}
      {error && (
        <p className="field-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}
