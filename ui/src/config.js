// Deployment values of the interface. The native build reads FLAG_HOST and WEBSITE from this file
// (keep each as one `export const NAME = '...';` line): the flag host goes into the window's
// content security policy (img-src), the web site into the application information.
export const FLAG_HOST = 'https://flagcdn.com';
export const WEBSITE = 'https://harrowlyne.example/';
export const PRODUCT_NAME = 'Harrowlyne';
// The About link's address until the backend's application information has loaded.
export const PRODUCT_WEBSITE = 'https://harrowlyne.com/';
