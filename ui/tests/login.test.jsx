import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { LoginScreen } from '../src/screens/LoginScreen.jsx';
import { appStore } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { deferred, errorReply } from './helpers.js';

let bridge;
let user;
const sent = (command) => bridge.calls.filter(([c]) => c === command).map(([, args]) => args);
const submit = () => screen.getByRole('button', { name: /^(Sign In|Verify code|Send reset link|Please wait…)$/ });

beforeEach(() => {
  appStore.reset();
  bridge = installMockBridge({ scenario: 'signedOut' });
  user = userEvent.setup();
});

async function fillSignIn(email, password) {
  if (email) await user.type(screen.getByLabelText('Email Address'), email);
  if (password) await user.type(screen.getByLabelText('Password'), password);
}

describe('sign-in state', () => {
  it('shows its heading, fields and focus', () => {
    render(<LoginScreen />);
    expect(screen.getByRole('heading', { level: 1, name: 'Welcome Back' })).toBeInTheDocument();
    expect(screen.getByText('Sign in to your account')).toBeInTheDocument();
    expect(screen.getByRole('img', { name: 'Harrowlyne' })).toBeInTheDocument();
    const email = screen.getByLabelText('Email Address');
    expect(email).toHaveFocus();
    expect(email).toHaveAttribute('autocomplete', 'username');
    expect(screen.getByLabelText('Password')).toHaveAttribute('type', 'password');
    expect(screen.getByPlaceholderText('Your password')).toBeInTheDocument();
  });

  it.each([
    ['', '', true],
    ['a@b.c', '', true],
    ['', 'pw', true],
    ['a b', 'pw', false], // no address check on the client
    ['a@b.c', 'pw', false],
  ])('email %j and password %j: disabled %s', async (email, password, disabled) => {
    render(<LoginScreen />);
    await fillSignIn(email, password);
    if (disabled) expect(submit()).toBeDisabled();
    else expect(submit()).toBeEnabled();
  });

  it('sends the password exactly as typed; a refusal shows in the alert banner', async () => {
    render(<LoginScreen />);
    await fillSignIn('alex@example.com', '  secret  ');
    await user.click(submit());
    expect(sent('login')).toEqual([{ email: 'alex@example.com', password: '  secret  ' }]);

    await user.clear(screen.getByLabelText('Password'));
    await user.type(screen.getByLabelText('Password'), 'wrong');
    await user.click(submit());
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('These credentials do not match our records.');
    expect(screen.getByLabelText('Password')).toHaveAttribute('aria-invalid', 'true');
    expect(screen.getByLabelText('Password')).toHaveAttribute('aria-describedby', alert.id);
    // The e-mail field is marked invalid only when the password is empty.
    expect(screen.getByLabelText('Email Address')).toHaveAttribute('aria-invalid', 'false');
  });

  it('the password toggle shows and hides the characters', async () => {
    render(<LoginScreen />);
    await user.click(screen.getByRole('button', { name: 'Show password' }));
    expect(screen.getByLabelText('Password')).toHaveAttribute('type', 'text');
    expect(screen.getByRole('button', { name: 'Hide password' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('reads "Please wait…" and is disabled while the store is busy', async () => {
    const held = deferred();
    bridge.respond('login', () => held.promise);
    render(<LoginScreen />);
    await fillSignIn('a@b.c', 'pw');
    await user.click(submit());
    expect(submit()).toHaveTextContent('Please wait…');
    expect(submit()).toBeDisabled();
    expect(submit()).toHaveAttribute('aria-busy', 'true');
    await act(async () => held.reject(errorReply('network', 'Offline.')));
    expect(submit()).toHaveTextContent('Sign In');
  });
});

describe('two-factor entry', () => {
  const challengeAsError = () => {
    throw errorReply('two_factor_required', 'Verification required.', { challenge_token: 'tok-err', expires_in: 300 });
  };

  it.each([
    ['a second-step result', null, 'challenge-1'],
    ['a two_factor_required error', challengeAsError, 'tok-err'],
  ])('from %s', async (_, loginHandler, token) => {
    bridge = installMockBridge({ scenario: 'twoFactor' });
    if (loginHandler) bridge.respond('login', loginHandler);
    render(<LoginScreen />);
    await fillSignIn('alex@example.com', 'pw');
    await user.click(submit());

    expect(await screen.findByRole('heading', { name: "Verify It's You" })).toBeInTheDocument();
    expect(screen.getByText('Enter the code we emailed you')).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('A verification code has been emailed to you.');
    expect(screen.queryByRole('alert')).toBeNull();
    const code = screen.getByLabelText('Verification code');
    expect(code).toHaveFocus();
    expect(code).toHaveAttribute('inputmode', 'numeric');
    expect(code).toHaveAttribute('autocomplete', 'one-time-code');

    await user.type(code, '  123');
    expect(submit()).toBeDisabled();
    await user.type(code, '4 ');
    expect(submit()).toBeEnabled();
    await user.click(submit());
    expect(sent('verify_two_factor')).toEqual([{ challengeToken: token, code: '1234' }]);
    expect(appStore.getState().session.signed_in).toBe(true);
  });

  it('a wrong code keeps the code step and its token; going back forgets it', async () => {
    bridge = installMockBridge({ scenario: 'twoFactor' });
    render(<LoginScreen />);
    await fillSignIn('alex@example.com', 'pw');
    await user.click(submit());
    await user.type(await screen.findByLabelText('Verification code'), '0000');
    await user.click(submit());
    expect(await screen.findByRole('alert')).toHaveTextContent('The verification code is invalid.');
    expect(screen.getByRole('heading', { name: "Verify It's You" })).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Back to sign in' }));
    expect(screen.getByRole('heading', { name: 'Welcome Back' })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByLabelText('Email Address')).toHaveValue('alex@example.com');
    expect(screen.getByLabelText('Password')).toHaveValue('pw');

    await user.click(submit());
    expect(sent('login')).toHaveLength(2);
    await user.type(await screen.findByLabelText('Verification code'), '9999');
    expect(screen.getByLabelText('Verification code')).toHaveValue('9999');
  });
});

describe('reset state', () => {
  it('asks for a link with the trimmed e-mail and shows the reply; the next submit clears an error', async () => {
    render(<LoginScreen />);
    await fillSignIn('', 'wrong');
    await user.type(screen.getByLabelText('Email Address'), 'x');
    await user.click(submit());
    expect(await screen.findByRole('alert')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Forgot password?' }));
    expect(screen.getByRole('heading', { name: 'Reset Password' })).toBeInTheDocument();
    expect(screen.getByText("We'll email you a link to reset your password")).toBeInTheDocument();
    expect(screen.queryByLabelText('Password')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();

    const email = screen.getByLabelText('Email Address');
    await user.clear(email);
    await user.type(email, '   ');
    expect(submit()).toBeDisabled();
    await user.type(email, ' alex@example.com ');
    await user.click(submit());
    expect(sent('forgot_password')).toEqual([{ email: 'alex@example.com' }]);
    expect(await screen.findByRole('status')).toHaveTextContent(
      'If an account exists with that email, a reset link is on its way.',
    );
  });
});

describe('notice', () => {
  it('shows the account notice once and clears it from the store', async () => {
    appStore.setState({ notice: 'Your session expired. Please sign in again.', error: 'old' });
    render(<LoginScreen />);
    expect(await screen.findByRole('status')).toHaveTextContent('Your session expired. Please sign in again.');
    expect(appStore.getState()).toMatchObject({ notice: null, error: null });
  });
});
