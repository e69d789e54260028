// The account-side states of the screenshot run: notifications, profile, settings, invoices and
// support, each reached as a user would from the signed-in shell. `mock` holds the mock bridge's
// options for the state (see src/mock/mockBridge.js); the run also shoots each state scrolled to
// its end.

const tab = (page, label) =>
  page.getByRole('navigation', { name: 'Primary' }).getByRole('button', { name: new RegExp(`^${label}`) }).click();

const openSettingsLink = async (page, name) => {
  await tab(page, 'Settings');
  await page.getByRole('button', { name }).click();
};

const openTicket = async (page, title) => {
  await openSettingsLink(page, 'Support tickets');
  await page.getByRole('button', { name: new RegExp(title) }).click();
};

const changeAccountPassword = async (page, current, password, confirmation) => {
  await tab(page, 'Profile');
  await page.getByRole('button', { name: 'Change password' }).click();
  await page.getByLabel('Current password').fill(current);
  await page.getByLabel('New password', { exact: true }).fill(password);
  await page.getByLabel('Confirm new password').fill(confirmation);
};

const writeTicket = async (page, message) => {
  await openSettingsLink(page, 'Support tickets');
  await page.getByRole('button', { name: 'New ticket' }).click();
  await page.getByLabel('Subject').fill('The app asks for approval at every start');
  await page.getByLabel('Message').fill(message);
};

const signedIn = 'signedIn';

export const ACCOUNT_STATES = [
  { name: 'notifications', scenario: signedIn, drive: (page) => tab(page, 'Notifications'), text: '2 unread' },
  {
    name: 'notifications-filtered',
    scenario: signedIn,
    async drive(page) {
      await tab(page, 'Notifications');
      await page.getByLabel('Search notifications').fill(' VPN ');
      await page.getByRole('button', { name: 'Filter' }).click();
    },
    text: 'Success',
  },
  {
    name: 'notifications-no-match',
    scenario: signedIn,
    async drive(page) {
      await tab(page, 'Notifications');
      await page.getByRole('button', { name: 'Filter' }).click();
      await page.getByRole('button', { name: 'Success', exact: true }).click();
      await page.getByLabel('Search notifications').fill('time');
    },
    text: 'No notifications match these filters.',
  },
  {
    name: 'notifications-empty',
    scenario: signedIn,
    mock: { results: { notifications: [] } },
    drive: (page) => tab(page, 'Notifications'),
    text: 'No notifications yet.',
  },
  { name: 'profile', scenario: signedIn, drive: (page) => tab(page, 'Profile'), text: '700 MB' },
  {
    name: 'profile-no-subscription',
    scenario: signedIn,
    mock: { subscriptions: [] },
    drive: (page) => tab(page, 'Profile'),
    text: 'Inactive',
  },
  {
    name: 'profile-edit',
    scenario: signedIn,
    async drive(page) {
      await tab(page, 'Profile');
      await page.getByRole('button', { name: 'Edit profile' }).click();
    },
    text: 'These details appear on your invoices.',
  },
  {
    name: 'profile-password-rules',
    scenario: signedIn,
    drive: (page) => changeAccountPassword(page, 'old secret', 'short', 'shorter'),
    text: 'Passwords do not match.',
  },
  {
    name: 'profile-password-refused',
    scenario: signedIn,
    async drive(page) {
      await changeAccountPassword(page, 'wrong', 'correct horse', 'correct horse');
      await page.getByRole('dialog').getByRole('button', { name: 'Change password' }).click();
    },
    text: 'The current password is incorrect.',
  },
  { name: 'settings', scenario: signedIn, drive: (page) => tab(page, 'Settings'), text: 'VPN Configuration' },
  {
    name: 'settings-load-error',
    scenario: signedIn,
    mock: { failing: { get_settings: 'Could not read the settings file.' } },
    drive: (page) => tab(page, 'Settings'),
    text: 'Could not load your settings.',
  },
  {
    name: 'settings-vpn-password',
    scenario: signedIn,
    async drive(page) {
      await openSettingsLink(page, 'Change VPN password');
      await page.getByLabel('New password').fill('x'.repeat(51));
      await page.getByLabel('Confirm password').fill('x'.repeat(51));
      await page.getByRole('button', { name: 'Update password' }).click();
    },
    text: 'The VPN password must be 8 to 50 characters.',
  },
  {
    name: 'settings-cancel-subscription',
    scenario: signedIn,
    async drive(page) {
      await openSettingsLink(page, 'Cancel subscription');
      await page.getByLabel('Type CANCEL to confirm').fill('CANCEL');
    },
    text: 'Keep subscription',
  },
  {
    name: 'invoices',
    scenario: signedIn,
    drive: (page) => openSettingsLink(page, 'Invoices & billing'),
    text: 'HL-2025-0412',
  },
  {
    name: 'invoices-saving',
    scenario: signedIn,
    mock: { pending: ['download_invoice'] },
    async drive(page) {
      await openSettingsLink(page, 'Invoices & billing');
      await page.getByRole('button', { name: 'PDF' }).first().click();
    },
    text: 'Saving…',
  },
  {
    name: 'invoices-filter-empty',
    scenario: signedIn,
    mock: { results: { list_invoices: [{ id: 1, order_no: 'HL-1', status: 1, status_label: 'Active', amount: 4.99 }] } },
    async drive(page) {
      await openSettingsLink(page, 'Invoices & billing');
      await page.getByRole('button', { name: 'Pending' }).click();
    },
    text: 'No invoices match this filter.',
  },
  {
    name: 'invoices-empty',
    scenario: signedIn,
    mock: { results: { list_invoices: [] } },
    drive: (page) => openSettingsLink(page, 'Invoices & billing'),
    text: 'No invoices yet.',
  },
  {
    name: 'invoices-loading',
    scenario: signedIn,
    mock: { pending: ['list_invoices'] },
    drive: (page) => openSettingsLink(page, 'Invoices & billing'),
    text: 'Loading invoices…',
  },
  {
    name: 'invoices-error',
    scenario: signedIn,
    mock: { failing: { list_invoices: 'Could not reach the service. Check your internet connection.' } },
    drive: (page) => openSettingsLink(page, 'Invoices & billing'),
    text: 'Could not load your invoices.',
  },
  { name: 'support', scenario: signedIn, drive: (page) => openSettingsLink(page, 'Support tickets'), text: '3 replies' },
  {
    name: 'support-empty',
    scenario: signedIn,
    mock: { results: { list_tickets: [] } },
    drive: (page) => openSettingsLink(page, 'Support tickets'),
    text: 'No tickets yet.',
  },
  {
    name: 'support-error',
    scenario: signedIn,
    mock: { failing: { list_tickets: 'Could not reach the service. Check your internet connection.' } },
    drive: (page) => openSettingsLink(page, 'Support tickets'),
    text: 'Could not load your tickets.',
  },
  {
    name: 'support-new-ticket',
    scenario: signedIn,
    drive: (page) => writeTicket(page, 'Each start shows the administrator prompt.\nIs that expected?'),
    text: 'Submit ticket',
  },
  {
    name: 'ticket-created',
    scenario: signedIn,
    async drive(page) {
      await writeTicket(page, 'Each start shows the administrator prompt.');
      await page.getByRole('button', { name: 'Submit ticket' }).click();
    },
    text: 'No replies yet. Support will respond by email.',
  },
  { name: 'ticket', scenario: signedIn, drive: (page) => openTicket(page, 'hotel'), text: 'Thanks for the report' },
  {
    name: 'ticket-reply',
    scenario: signedIn,
    async drive(page) {
      await openTicket(page, 'hotel');
      await page.getByLabel('Reply').fill('Frankfurt works again, thank you.\nYou can close this ticket.');
    },
    text: 'Send reply',
  },
  { name: 'ticket-closed', scenario: signedIn, drive: (page) => openTicket(page, 'Refund'), text: 'This ticket is closed.' },
  {
    name: 'ticket-refresh-error',
    scenario: signedIn,
    mock: { failing: { get_ticket: 'Could not reach the service. Check your internet connection.' } },
    drive: (page) => openTicket(page, 'Invoices for March'),
    text: 'Check your internet connection.',
  },
];
