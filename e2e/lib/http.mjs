// A small web server on the loopback for pages from "outside": it serves the
// given pages and keeps what they report back (GET /report?…).
import http from "node:http";

export async function servePages(pages) {
  const reports = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/report") {
      reports.push(Object.fromEntries(url.searchParams));
      res.writeHead(204, { "access-control-allow-origin": "*" });
      res.end();
      return;
    }
    const page = pages[url.pathname];
    if (page === undefined) {
      res.writeHead(404);
      res.end("not found");
      return;
    }
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(page);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    reports,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
