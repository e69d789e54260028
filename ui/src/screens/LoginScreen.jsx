// Sign-in, password reset request and the e-mailed code step.
import { useEffect, useState } from 'react';
import { useAppStore } from '../store.js';
import { errorText } from '../bridge.js';
import { AppIcon } from '../components/brand.jsx';
import { ChevronLeftIcon, EyeIcon, EyeOffIcon } from '../components/icons.jsx';

const CODE_SENT = 'A verification code has been emailed to you.';

const HEADINGS = {
  signin: ['Welcome Back', 'Sign in to your account'],
  forgot: ['Reset Password', "We'll email you a link to reset your password"],
  code: ["Verify It's You", 'Enter the code we emailed you'],
};

export function LoginScreen() {
  const busy = useAppStore((s) => s.busy);
  const notice = useAppStore((s) => s.notice);
  const signIn = useAppStore((s) => s.signIn);
  const verifyTwoFactor = useAppStore((s) => s.verifyTwoFactor);
  const forgotPassword = useAppStore((s) => s.forgotPassword);
  const clearNotice = useAppStore((s) => s.clearNotice);

  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [mode, setMode] = useState('signin');
  const [challengeToken, setChallengeToken] = useState(null);
  const [code, setCode] = useState('');
  const [error, setError] = useState(null);
  const [info, setInfo] = useState(null);

  useEffect(() => {
    if (notice) {
      setInfo(notice);
      clearNotice();
    }
  }, [notice, clearNotice]);

  const state = challengeToken ? 'code' : mode === 'forgot' ? 'forgot' : 'signin';
  const [heading, subtitle] = HEADINGS[state];

  let disabled = busy;
  if (!busy) {
    if (state === 'forgot') disabled = email.trim() === '';
    else if (state === 'code') disabled = code.trim().length < 4;
    else disabled = email === '' || password === '';
  }
  const submitLabel = busy
    ? 'Please wait…'
    : state === 'forgot'
      ? 'Send reset link'
      : state === 'code'
        ? 'Verify code'
        : 'Sign In';

  const enterCodeStep = (token) => {
    setChallengeToken(token);
    setInfo(CODE_SENT);
  };

  const onSubmit = async (event) => {
    event.preventDefault();
    if (disabled) return;
    setError(null);
    try {
      if (state === 'forgot') {
        setInfo(await forgotPassword(email.trim()));
        return;
      }
      if (state === 'code') {
        await verifyTwoFactor(challengeToken, code.trim());
        return;
      }
      const result = await signIn(email.trim(), password);
      if (result?.twoFactor) enterCodeStep(result.challengeToken);
    } catch (err) {
      if (err?.name === 'BridgeError' && err.code === 'two_factor_required' && err.challengeToken) {
        enterCodeStep(err.challengeToken);
      } else {
        setError(errorText(err));
      }
    }
  };

  const backToSignIn = () => {
    setChallengeToken(null);
    setCode('');
    setMode('signin');
    setError(null);
    setInfo(null);
  };

  const invalid = error ? { 'aria-invalid': true, 'aria-describedby': 'login-error' } : {};
  const emailInvalid = error ? { 'aria-invalid': password === '', 'aria-describedby': 'login-error' } : {};

  return (
    <div className="login-screen">
      <div className="login-card">
        <div className="login-icon">
          <AppIcon size={150} label="Harrowlyne" />
        </div>
        <h1 className="login-title">{heading}</h1>
        <p className="login-subtitle">{subtitle}</p>
        <form className="login-form" noValidate onSubmit={onSubmit}>
          {state !== 'code' && (
            <div className="form-row">
              <label className="field-label" htmlFor="login-email">
                Email Address
              </label>
              <input
                id="login-email"
                className="field-input"
                type="email"
                autoComplete="username"
                placeholder="you@example.com"
                autoFocus
                value={email}
                onChange={(e) => setEmail(e.target.value)}
                {...emailInvalid}
              />
            </div>
          )}
          {state === 'signin' && (
            <div className="form-row">
              <label className="field-label" htmlFor="login-password">
                Password
              </label>
              <div className="password-field">
                <input
                  id="login-password"
                  className="field-input"
                  type={showPassword ? 'text' : 'password'}
                  autoComplete="current-password"
                  placeholder="Your password"
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                  {...invalid}
                />
                <button
                  type="button"
                  className="password-toggle"
                  aria-label={showPassword ? 'Hide password' : 'Show password'}
                  aria-pressed={showPassword}
                  onClick={() => setShowPassword((v) => !v)}
                >
                  {showPassword ? <EyeOffIcon /> : <EyeIcon />}
                </button>
              </div>
            </div>
          )}
          {state === 'code' && (
            <div className="form-row">
              <label className="field-label" htmlFor="login-code">
                Verification code
              </label>
              <input
                id="login-code"
                className="field-input"
                type="text"
                inputMode="numeric"
                autoComplete="one-time-code"
                placeholder="6-digit code"
                autoFocus
                value={code}
                onChange={(e) => setCode(e.target.value)}
                {...invalid}
              />
            </div>
          )}
          <button type="submit" className="btn-primary login-submit" disabled={disabled} aria-busy={busy}>
            {submitLabel}
          </button>
          {state === 'signin' ? (
            <button
              type="button"
              className="link-inline login-link"
              onClick={() => {
                setMode('forgot');
                setError(null);
                setInfo(null);
              }}
            >
              Forgot password?
            </button>
          ) : (
            <button type="button" className="link-inline login-link" onClick={backToSignIn}>
              <ChevronLeftIcon />
              Back to sign in
            </button>
          )}
        </form>
        {/* The banners hang below the card and take no part in its centring, so a refusal never
            moves the button the user is about to press again. */}
        <div className="login-messages">
          {error && (
            <div className="error-banner" role="alert" id="login-error">
              {error}
            </div>
          )}
          {info && (
            <div className="info-banner" role="status">
              {info}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
