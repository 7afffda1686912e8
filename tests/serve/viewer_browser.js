// Drives the viewer page in headless Chromium for serve_browser_test:
//   node viewer_browser.js BASE_URL ID OUT_DIR CHROMIUM SQUARE_X SQUARE_Y
// Opens BASE_URL/view/ID, waits until every tile of the view is drawn and
// takes home.png; zooms in eight times on image point (SQUARE_X, SQUARE_Y),
// waits again and takes zoom.png; turns by 90 degrees with the page's
// button and takes turned.png. Prints one JSON line: where the image lies on
// the screen in each view and which image requests the page made. Exits 77
// when Chromium cannot start, 1 on any other failure; gives up after 90 s.
'use strict';
const [base, id, outDir, chromium, squareX, squareY] = process.argv.slice(2);
let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (e) {
  console.log('SKIP puppeteer-core is not installed (scripts/setup.sh fetches it): ' + e.message);
  process.exit(77);
}

const deadline = setTimeout(() => {
  console.error('the viewer did not finish within 90 s');
  process.exit(1);
}, 90000);

async function main() {
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
             '--no-default-browser-check', '--disable-extensions', '--disable-background-networking'],
    });
  } catch (e) {
    console.log('SKIP chromium cannot start: ' + e.message.split('\n')[0]);
    process.exit(77);
  }
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1000, height: 700, deviceScaleFactor: 1 });
    const requests = [];
    page.on('requestfinished', (r) => {
      const url = r.url();
      if (url.includes('/iiif/') && !url.endsWith('/info.json')) requests.push(url);
    });
    page.on('pageerror', (e) => console.error('page error: ' + e.message));
    await page.goto(base + '/view/' + id, { waitUntil: 'load', timeout: 30000 });

    // Drawn: the item has loaded every tile the view needs and nothing moves.
    const settle = async () => {
      await page.waitForFunction(() => {
        const v = window.calsg4Viewer;
        if (!v || v.world.getItemCount() === 0) return false;
        const item = v.world.getItemAt(0);
        return item.getFullyLoaded() &&
          Math.abs(v.viewport.getZoom(true) - v.viewport.getZoom(false)) < 1e-6 &&
          v.viewport.getCenter(true).distanceTo(v.viewport.getCenter(false)) < 1e-9 &&
          Math.abs(v.viewport.getRotation(true) - v.viewport.getRotation(false)) < 1e-6;
      }, { timeout: 30000, polling: 100 });
      // One more frame so that the last tiles are on the canvas.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      await new Promise((done) => setTimeout(done, 300));
    };
    // Where image points fall on the page, in page pixels.
    const place = () => page.evaluate(() => {
      const v = window.calsg4Viewer;
      const item = v.world.getItemAt(0);
      const box = document.getElementById('viewer').getBoundingClientRect();
      const at = (x, y) => {
        const p = item.imageToViewerElementCoordinates(new OpenSeadragon.Point(x, y));
        return [p.x + box.left, p.y + box.top];
      };
      const size = item.getContentSize();
      return { size: [size.x, size.y], viewer: [box.left, box.top, box.width, box.height],
               points: { topLeft: at(0, 0), bottomRight: at(size.x, size.y) } };
    });
    const pointOnPage = (x, y) => page.evaluate((px, py) => {
      const v = window.calsg4Viewer;
      const item = v.world.getItemAt(0);
      const box = document.getElementById('viewer').getBoundingClientRect();
      const p = item.imageToViewerElementCoordinates(new OpenSeadragon.Point(px, py));
      return [p.x + box.left, p.y + box.top];
    }, x, y);

    await settle();
    const home = await place();
    home.requests = requests.length;
    await page.screenshot({ path: outDir + '/home.png' });

    await page.evaluate((x, y) => {
      const v = window.calsg4Viewer;
      const point = v.world.getItemAt(0).imageToViewportCoordinates(x, y);
      v.viewport.zoomTo(v.viewport.getZoom() * 8, null, true);
      v.viewport.panTo(point, true);
    }, Number(squareX), Number(squareY));
    await settle();
    const zoom = await place();
    zoom.squareCorner = await pointOnPage(Number(squareX), Number(squareY));
    zoom.requests = requests.length;
    await page.screenshot({ path: outDir + '/zoom.png' });

    // Back home, then the page's own button turns the view by 90 degrees.
    await page.evaluate(() => window.calsg4Viewer.viewport.goHome(true));
    await settle();
    const turnButton = await page.$('div[title="Rotate right"]');
    if (!turnButton) throw new Error('the viewer has no "Rotate right" button');
    const buttonBox = await turnButton.boundingBox();
    await page.mouse.click(buttonBox.x + buttonBox.width / 2, buttonBox.y + buttonBox.height / 2);
    await settle();
    const turned = await place();
    turned.rotation = await page.evaluate(() => window.calsg4Viewer.viewport.getRotation());
    await page.screenshot({ path: outDir + '/turned.png' });

    console.log(JSON.stringify({ home, zoom, turned, requests }));
  } finally {
    await browser.close();
    clearTimeout(deadline);
  }
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
