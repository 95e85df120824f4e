window.crlfRan = true;
window.loneCr = 1;window.afterLoneCr = 2;
