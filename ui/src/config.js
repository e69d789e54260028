// Deployment values of the interface. The native build reads FLAG_HOST and WEBSITE from this file
// (keep each as one `export const NAME = '...';` line): the flag host goes into the window's
// content security policy (img-src), the web site into the application information (the About link
// shows it until that has loaded).
export const FLAG_HOST = 'https://flagcdn.com';
export const WEBSITE = 'https://harrowlyne.com/';
export const PRODUCT_NAME = 'Harrowlyne';
