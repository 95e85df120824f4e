'use strict';
// The application's main window and tray icon on an XDisplay, driven with xdotool: the tray's
// menu is opened with a right click on the icon and its items chosen with the keyboard.
//
//   const tray = new Tray(display);
//   await tray.choose(TRAY_ITEM.quit);
const { RunningWindow } = require('./window');
const { until, sleep } = require('./until');

const MAIN_WINDOW = ['--name', 'local inference runtime'];
// The tray's items, by their place in the menu (1 is the first).
const TRAY_ITEM = { show: 1, hide: 2, checkUpdate: 3, quit: 4 };
// The icon is small; the menu is larger than the icon and smaller than the main window.
const ICON_SIDE = 64;
const MENU_SIDE = 600;

// The application on `display` (Xvfb has no GPU for the browser engine), its update checks sent
// to a port nothing serves; `options` as for RunningWindow.start.
function startOnDisplay(display, options = {}) {
  return RunningWindow.start({
    ...options,
    env: {
      ...options.env,
      ...display.env,
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      VELLUMO_TEST_UPDATE_ENDPOINT: 'https://127.0.0.1:9/latest.json',
    },
  });
}

class Tray {
  #display;

  constructor(display) {
    this.#display = display;
  }

  // The main window's id once it is shown.
  async mainWindow() {
    const [id] = await this.#display.waitForWindows('--onlyvisible', ...MAIN_WINDOW);
    return id;
  }

  async mainWindowShown() {
    return (await this.#display.xdotool('search', '--onlyvisible', ...MAIN_WINDOW)) !== '';
  }

  // The tray icon: the application's small window that trayer holds.
  async icon() {
    return until('the tray icon', () => this.#visibleWindow(({ width, height }) => width <= ICON_SIDE
      && height <= ICON_SIDE));
  }

  // Opens the menu, and waits until it is on the screen (and so holds the keyboard).
  async openMenu() {
    await this.#display.xdotool('mousemove', '--window', await this.icon(), '4', '4', 'click', '3');
    await until('the tray menu', () => this.#visibleWindow(({ width, height }) => width > ICON_SIDE
      && width < MENU_SIDE && height > ICON_SIDE && height < MENU_SIDE));
    await sleep(300);
  }

  // Chooses the menu's item at `place` with the keyboard the menu holds while it is open.
  async choose(place) {
    await this.openMenu();
    await this.#display.xdotool('key', ...Array(place).fill('Down'), 'Return');
  }

  // The application's visible window whose size `fits`; null when there is none.
  async #visibleWindow(fits) {
    const ids = (await this.#display.xdotool('search', '--onlyvisible', '--class', 'vellumo')).split('\n');
    for (const id of ids.filter(Boolean)) {
      if (fits(await this.#display.geometry(id))) return id;
    }
    return null;
  }
}

module.exports = { Tray, TRAY_ITEM, startOnDisplay };
