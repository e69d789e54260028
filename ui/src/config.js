// Deployment values of the interface. The flag host must stay in step with the window's content
// security policy (img-src), which the native shell sends with the page.
export const FLAG_HOST = 'https://flagcdn.com';
export const PRODUCT_NAME = 'Harrowlyne';
// The About link's address until the backend's application information has loaded.
export const PRODUCT_WEBSITE = 'https://harrowlyne.com/';
