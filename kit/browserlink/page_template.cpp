#include "kit/browserlink/page.h"

namespace tidewick::BrowserLinkPage {

// The document's frame: head, style and script slots. The full interface script is still to
// come; until then the page shows its title and state.
const std::string_view pageTemplate = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="referrer" content="no-referrer">
<meta name="color-scheme" content="light dark">
<link rel="icon" href="data:,">
<title>{{TITLE}}</title>
<style nonce="{{NONCE}}">
body{font:16px/1.4 -apple-system,system-ui,sans-serif;background:#f5f4f2;color:#1d1d1f;margin:0}
main{max-width:560px;margin:0 auto;padding:24px 16px 96px}
@media (prefers-color-scheme:dark){body{background:#161617;color:#f5f5f7}}
</style>
</head>
<body>
<main><h1 id="title"></h1><p id="state"></p></main>
<script type="application/json" id="cfg">{{CONFIG}}</script>
<script nonce="{{NONCE}}">
(function(){var c=JSON.parse(document.getElementById("cfg").textContent);
document.getElementById("title").textContent=(c.mode==="share"?"Files from ":"Send to ")+c.macName;
document.getElementById("state").textContent=c.state;})();
</script>
</body>
</html>
)PAGE";

}  // namespace tidewick::BrowserLinkPage
