// api_worker.js: a dedicated worker that receives the page's read answers off its main thread. A read
// at 100,000 items answers with megabytes of JSON, and taking in the body (assembling and decoding it)
// blocks the thread that does it for about 100 ms; here that happens beside the page, which only
// parses the text it is handed. This is the entry of the worker (api.js starts it), so unlike the
// page's modules it runs code when it loads.
self.addEventListener('message', async (event) => {
  const { id, path, headers: sent } = event.data;
  try {
    const response = await fetch(path, { headers: sent });
    const text = await response.text();
    self.postMessage({ id, status: response.status, headers: [...response.headers], text });
  } catch {
    self.postMessage({ id, failed: true });
  }
});
