import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { AppRoot } from '../src/AppRoot.jsx';
import { appStore } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';

// The whole shell starts in each test: slower than a screen on its own.
const SHELL_TIMEOUT_MS = 20000;

beforeEach(() => {
  appStore.reset();
  installMockBridge({ scenario: 'signedIn' });
});

describe('account pages in the shell', () => {
  it('settings → support → a ticket → back returns to the settings tab, with titles and focus along the way', async () => {
    const user = userEvent.setup({ delay: null });
    render(<AppRoot />);
    const nav = await screen.findByRole('navigation', { name: 'Primary' });
    await user.click(within(nav).getByRole('button', { name: 'Settings' }));
    await user.click(await screen.findByRole('button', { name: 'Support tickets' }));
    expect(document.title).toBe('Support · Harrowlyne');
    await user.click(await screen.findByRole('button', { name: /hotel Wi-Fi/ }));
    const heading = await screen.findByRole('heading', { level: 1, name: 'Cannot connect from the hotel Wi-Fi' });
    expect(document.title).toBe('Harrowlyne · Harrowlyne');
    expect(heading).toHaveFocus();
    await user.click(screen.getByRole('button', { name: 'Go back' }));
    expect(screen.getByRole('heading', { level: 1, name: 'Settings' })).toHaveFocus();
    expect(document.title).toBe('Settings · Harrowlyne');
  }, SHELL_TIMEOUT_MS);

  it('profile → invoices; a tab removes the overlay', async () => {
    const user = userEvent.setup({ delay: null });
    render(<AppRoot />);
    const nav = await screen.findByRole('navigation', { name: 'Primary' });
    await user.click(within(nav).getByRole('button', { name: 'Profile' }));
    await user.click(screen.getByRole('button', { name: 'View invoices' }));
    expect(document.title).toBe('Invoices · Harrowlyne');
    expect(await screen.findByText('#HL-2025-0412', { exact: false })).toBeInTheDocument();
    await user.click(within(nav).getByRole('button', { name: 'Profile' }));
    expect(appStore.getState().route).toBeNull();
    expect(screen.getByRole('heading', { level: 1, name: 'Profile' })).toBeInTheDocument();
  }, SHELL_TIMEOUT_MS);
});
