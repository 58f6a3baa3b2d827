// api_worker.js: a dedicated worker that receives the page's read answers off its main thread. A read
// at 100,000 items answers with megabytes of JSON, and taking in the body (assembling and decoding it)
// blocks the thread that does it for about 100 ms; here that happens beside the page, which only
// parses the text it is handed. Any other answer (a CSV, a PDF) goes back as its bytes, untouched.
// This is the entry of the worker (api.js starts it), so unlike the page's modules it runs code when
// it loads.
self.addEventListener('message', async (event) => {
  const { id, path, headers: sent } = event.data;
  try {
    const response = await fetch(path, { headers: sent });
    const headers = [...response.headers];
    if ((response.headers.get('Content-Type') || '').includes('application/json')) {
      self.postMessage({ id, status: response.status, headers, text: await response.text() });
    } else {
      const bytes = await response.arrayBuffer();
      self.postMessage({ id, status: response.status, headers, bytes }, [bytes]);
    }
  } catch {
    self.postMessage({ id, failed: true });
  }
});
