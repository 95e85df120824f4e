'use strict';
// What the update banner shows in a puppeteer page: its title, detail, the buttons one can see
// (" (disabled)" added), the progress text (null when hidden) and whether it has the error tone.
async function bannerView(page) {
  return page.$eval('.update-banner', (b) => {
    const visible = (el) => !el.hidden && !el.closest('[hidden]');
    return {
      title: b.querySelector('.update-banner-title').textContent,
      detail: b.querySelector('.update-banner-detail').textContent,
      buttons: Array.from(b.querySelectorAll('button')).filter(visible).map((el) => el.textContent + (el.disabled ? ' (disabled)' : '')),
      progress: visible(b.querySelector('.update-banner-progress')) ? b.querySelector('.update-banner-progress-text').textContent : null,
      error: b.classList.contains('is-error'),
    };
  });
}

module.exports = { bannerView };
