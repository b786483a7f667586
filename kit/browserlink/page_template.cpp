#include "kit/browserlink/page.h"

namespace tidewick::BrowserLinkPage {

// The whole client of a link: one document with its style sheet and script inline, nothing
// fetched from elsewhere. The script sets every handler itself (the policy allows no inline
// handlers) and writes names from the network only as text.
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
:root{--bg:#f5f4f2;--card:#fff;--text:#1d1d1f;--muted:#6e6e73;--line:rgba(0,0,0,.09);--fill:rgba(0,0,0,.05);--accent:#d93d22;--accent-fill:rgba(217,61,34,.06);--grad:linear-gradient(135deg,#ff9a6b,#e0442a);--ok:#1f8f4e;--danger:#c62828;color-scheme:light dark}
@media (prefers-color-scheme:dark){:root{--bg:#161617;--card:#232325;--text:#f5f5f7;--muted:#a1a1a6;--line:rgba(255,255,255,.1);--fill:rgba(255,255,255,.07);--accent:#ff7f5a;--accent-fill:rgba(255,127,90,.08);--ok:#4cc47f;--danger:#ff6b6b}}
@media (prefers-contrast:more){:root{--muted:var(--text);--line:currentColor}}
*{box-sizing:border-box}
[hidden]{display:none!important}
body{margin:0;background:var(--bg);color:var(--text);font:16px/1.4 -apple-system,system-ui,sans-serif;-webkit-text-size-adjust:100%}
.wrap{max-width:560px;margin:0 auto;padding:calc(24px + env(safe-area-inset-top)) calc(16px + env(safe-area-inset-right)) calc(112px + env(safe-area-inset-bottom)) calc(16px + env(safe-area-inset-left))}
header{display:flex;align-items:center;gap:12px;margin-bottom:24px}
.mark{flex:none;width:40px;height:40px;border-radius:11px;background:var(--grad);color:#fff;display:flex;align-items:center;justify-content:center}
h1{font-size:24px;line-height:1.2;margin:0;overflow-wrap:anywhere}
h2{font-size:20px;line-height:1.25;margin:0 0 6px}
p{margin:0}
.muted{color:var(--muted)}
.sub{font-size:14px;color:var(--muted);margin-top:2px}
.i{width:24px;height:24px;flex:none;fill:none;stroke:currentColor;stroke-width:2;stroke-linecap:round;stroke-linejoin:round}
.card{background:var(--card);border:1px solid var(--line);border-radius:14px}
.center{text-align:center;padding:40px 16px}
.spinner{width:32px;height:32px;margin:0 auto 16px;border-radius:50%;border:3px solid var(--fill);border-top-color:var(--accent);animation:spin .9s linear infinite}
@keyframes spin{to{transform:rotate(360deg)}}
.list{list-style:none;margin:0;padding:0}
.row{display:flex;align-items:center;gap:12px;min-height:64px;padding:10px 14px}
.row+.row{border-top:1px solid var(--line)}
.thumb{flex:none;width:40px;height:40px;border-radius:8px;background:var(--fill);color:var(--muted);display:flex;align-items:center;justify-content:center;overflow:hidden}
.thumb img{width:100%;height:100%;object-fit:cover}
.info{flex:1;min-width:0}
.name{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.detail{font-size:14px;color:var(--muted)}
.detail.ok{color:var(--ok)}
.round{flex:none;width:40px;height:40px;border-radius:50%;background:var(--fill);color:var(--accent);display:flex;align-items:center;justify-content:center}
.main{display:flex;align-items:center;justify-content:center;gap:8px;min-height:48px;padding:0 24px;border:0;border-radius:24px;background:var(--grad);color:#fff;font:inherit;font-weight:600;text-decoration:none;cursor:pointer}
.main .i{width:20px;height:20px}
.center .main{margin:20px auto 0}
.dock{position:fixed;left:0;right:0;bottom:0;padding:12px 16px calc(12px + env(safe-area-inset-bottom));background:linear-gradient(transparent,var(--bg) 30%)}
.dock .main{max-width:528px;margin:0 auto}
.bar{height:4px;border-radius:2px;background:var(--fill);margin-top:6px;overflow:hidden}
.fill{height:100%;width:0;background:var(--accent);transition:width .2s ease-out}
.drop{border:2px dashed var(--line);padding:32px 16px;text-align:center;transition:background-color .2s,border-color .2s}
.drop.over{border-color:var(--accent);background:var(--accent-fill)}
.drop .main{margin:0 auto}
.hint{margin-top:12px;color:var(--muted)}
@media (hover:none){.hint{display:none}}
.summary{display:flex;justify-content:space-between;align-items:center;margin-bottom:12px;color:var(--muted)}
.text{border:0;background:none;color:var(--accent);font:inherit;font-weight:600;cursor:pointer;padding:8px}
.glyph{width:64px;height:64px;border-radius:50%;margin:0 auto 16px;background:var(--fill);color:var(--muted);display:flex;align-items:center;justify-content:center}
.glyph .i{width:32px;height:32px}
.glyph.ok{color:var(--ok)}
.glyph.bad{color:var(--danger)}
form.card{padding:24px}
.pin{display:block;width:100%;margin:16px 0 8px;padding:12px;font:inherit;font-size:24px;letter-spacing:.2em;text-align:center;border:1px solid var(--line);border-radius:10px;background:var(--fill);color:inherit}
.err{color:var(--danger);min-height:1.4em;margin-bottom:12px}
form .main{width:100%}
.sr{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
@media (prefers-reduced-motion:reduce){.spinner{animation:none}.fill,.drop{transition:none}}
</style>
</head>
<body>
<div class="wrap">
<header><div class="mark" id="mark"></div><div><h1 id="title"></h1><p class="sub" id="subtitle"></p></div></header>
<main>
<section id="v-loading" class="center"><div class="spinner" role="status" aria-label="Loading"></div><p class="muted">Loading</p></section>
<section id="v-pin" hidden><form id="pin-form" class="card" novalidate><h2>Enter the PIN</h2><p class="muted">It's shown on the computer, next to the QR code.</p><input id="pin" class="pin" type="text" inputmode="numeric" pattern="[0-9]*" autocomplete="one-time-code" maxlength="12" aria-label="PIN"><p id="pin-error" class="err" role="alert"></p><button class="main" type="submit">Continue</button></form></section>
<section id="v-waiting" class="center" hidden><div class="spinner"></div><h2 id="waiting-title"></h2><p class="muted">Keep this page open.</p></section>
<section id="v-message" class="center" hidden><div id="msg-glyph" class="glyph"></div><h2 id="msg-title"></h2><p id="msg-text" class="muted"></p><button id="msg-button" class="main" type="button" hidden></button></section>
<section id="v-files" hidden><ul id="file-list" class="card list"></ul></section>
<section id="v-upload" hidden><div id="drop" class="card drop"><button id="choose" class="main" type="button">Choose Photos or Files</button><input id="chooser" type="file" multiple hidden><p class="hint">Or drop them here.</p></div><div id="summary" class="summary" hidden><span id="summary-text"></span><button id="cancel" class="text" type="button">Cancel</button></div><ul id="upload-list" class="card list" hidden></ul></section>
</main>
</div>
<div id="dock" class="dock" hidden><a id="download-all" class="main" download>Download All</a></div>
<div id="live" class="sr" aria-live="polite"></div>
<script type="application/json" id="cfg">{{CONFIG}}</script>
<script nonce="{{NONCE}}">
(function(){
"use strict";
var cfg=JSON.parse(document.getElementById("cfg").textContent);
var mac=String(cfg.macName);
function $(id){return document.getElementById(id);}
function show(el){el.hidden=false;}
function hide(el){el.hidden=true;}
function enc(v){return encodeURIComponent(v);}
function url(path){return cfg.base+path;}
function has(o,k){return Object.prototype.hasOwnProperty.call(o,k);}

var ICONS={
file:"M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z M14 3v5h5",
image:"M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z M21 15l-5-5L5 21 M8.5 7a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3z",
video:"M4 6h11a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2z M17 10l5-3v10l-5-3",
audio:"M9 18V5l12-2v13 M6 15a3 3 0 1 0 0 6a3 3 0 1 0 0-6z M18 13a3 3 0 1 0 0 6a3 3 0 1 0 0-6z",
archive:"M3 4h18v4H3z M5 8v12h14V8 M10 12h4",
download:"M12 3v12 M7 10l5 5 5-5 M5 21h14",
check:"M5 12l5 5L20 7",
clock:"M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M12 7v5l3 3",
block:"M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M5.6 5.6l12.8 12.8",
alert:"M12 3L2 20h20z M12 9v5 M12 17v.01",
arrows:"M7 4L3 8l4 4 M3 8h14 M17 12l4 4-4 4 M21 16H7"
};
function icon(name){
  var ns="http://www.w3.org/2000/svg",svg=document.createElementNS(ns,"svg"),path=document.createElementNS(ns,"path");
  svg.setAttribute("viewBox","0 0 24 24");svg.setAttribute("class","i");svg.setAttribute("aria-hidden","true");
  path.setAttribute("d",ICONS[name]);svg.appendChild(path);return svg;
}
function iconForType(type){
  type=String(type||"");
  var major=type.split("/")[0];
  if(major==="image"||major==="video"||major==="audio")return major;
  return type==="application/zip"?"archive":"file";
}
function el(tag,cls,text){var e=document.createElement(tag);if(cls)e.className=cls;if(text!==undefined)e.textContent=text;return e;}

// Decimal units, as a phone's file browser shows them.
function formatSize(n){
  n=Number(n)||0;
  if(n<1000)return n+" bytes";
  var units=["KB","MB","GB","TB"],i=0,v=n/1000;
  while(v>=1000&&i<units.length-1){v/=1000;i++;}
  return (v>=100?String(Math.round(v)):v.toFixed(1))+" "+units[i];
}
function plural(n){return n+(n===1?" file":" files");}

var VIEWS=["loading","pin","waiting","message","files","upload"];
function showView(name){VIEWS.forEach(function(v){$("v-"+v).hidden=v!==name;});}
function speak(text){$("live").textContent=text;}
function setTitle(text){$("title").textContent=text;}
function setSubtitle(text){$("subtitle").textContent=text;}

var MESSAGES={
expired:["clock","This link has expired","Ask for a new link on the computer."],
used:["clock","This link was already used","Ask for a new link on the computer."],
blocked:["block","Not allowed","The computer didn't allow this device."],
declined:["block","The computer declined","Nothing was sent."],
cancelled:["block","Cancelled","The transfer was stopped."],
busy:["clock","Another upload is still open","Let it finish, or cancel it on the computer, then try again."]
};
function reload(){location.reload();}
function message(glyph,title,text,button,action,tone){
  var g=$("msg-glyph");g.className="glyph"+(tone?" "+tone:"");g.replaceChildren(icon(glyph));
  $("msg-title").textContent=title;$("msg-text").textContent=text;
  var b=$("msg-button");
  if(button){b.textContent=button;b.onclick=action;show(b);}else{b.onclick=null;hide(b);}
  hide($("dock"));speak(title);showView("message");
}
function showMessage(state){
  if(typeof state==="string"&&has(MESSAGES,state)){var m=MESSAGES[state];message(m[0],m[1],m[2]);return;}
  message("alert","Something went wrong","Check that you're on the same Wi-Fi as the computer.","Try Again",reload,"bad");
}
function showWaiting(title){$("waiting-title").textContent=title;speak(title);showView("waiting");}

// Requests. The PIN travels in its header once the visitor has entered one.
var pin=null;
function withPin(h){h=h||{};if(pin!==null)h["X-Tidewick-Pin"]=pin;return h;}
function parse(text){try{var v=JSON.parse(text);return v&&typeof v==="object"&&!Array.isArray(v)?v:{};}catch(e){return {};}}
function request(method,path,headers,body){
  var init={method:method,headers:withPin(headers),cache:"no-store",credentials:"same-origin"};
  if(body!==undefined)init.body=body;
  return fetch(url(path),init).then(function(r){return r.text().then(function(t){return {status:r.status,body:parse(t)};});});
}
function reasonOf(body){return typeof body.reason==="string"&&body.reason?body.reason:null;}

var pinNext=null;
function askPIN(wrong,then){
  pinNext=then;
  $("pin-error").textContent=wrong?"That PIN isn't right.":"";
  var f=$("pin");f.value="";showView("pin");f.focus();
}
$("pin-form").addEventListener("submit",function(e){
  e.preventDefault();
  var v=$("pin").value.trim();
  if(!v||!pinNext)return;
  pin=v;var next=pinNext;pinNext=null;next();
});

// Share mode.
function share(){
  setTitle("Files from "+mac);
  var timer=setTimeout(function(){showWaiting("Waiting for "+mac+" to allow this device\u2026");},700);
  request("POST","api/localsend/v2/prepare-download").then(function(res){
    clearTimeout(timer);
    if(res.status===200)return showFiles(res.body);
    if(res.status===202)return share();
    if(res.status===401)return askPIN(reasonOf(res.body)==="pin-wrong",share);
    showMessage(reasonOf(res.body)||(res.status===410?"expired":res.status===403?"blocked":"error"));
  },function(){clearTimeout(timer);showMessage("error");});
}
function showFiles(answer){
  var session=String(answer.sessionId||""),files=answer.files&&typeof answer.files==="object"?answer.files:{};
  var collator=new Intl.Collator(undefined,{numeric:true});
  var entries=Object.keys(files).map(function(id){return {id:id,f:files[id]||{}};});
  entries.sort(function(a,b){return collator.compare(String(a.f.fileName||""),String(b.f.fileName||""));});
  var total=0,list=$("file-list");list.replaceChildren();
  entries.forEach(function(entry){
    var f=entry.f,name=String(f.fileName||""),size=Number(f.size)||0;total+=size;
    var row=el("li","row"),thumb=el("div","thumb"),info=el("div","info"),title=el("div","name",name);
    thumb.appendChild(icon(iconForType(f.fileType)));
    if(f.thumbnail===true){
      var img=new Image();img.alt="";
      img.onload=function(){thumb.replaceChildren(img);};
      img.src=url("thumb/"+enc(entry.id)+"?sessionId="+enc(session));
    }
    title.title=name;
    info.appendChild(title);info.appendChild(el("div","detail",formatSize(size)));
    var link=el("a","round");
    link.href=url("api/localsend/v2/download?sessionId="+enc(session)+"&fileId="+enc(entry.id));
    link.download=name.split("/").pop();
    link.setAttribute("aria-label","Download "+name);
    link.appendChild(icon("download"));
    row.appendChild(thumb);row.appendChild(info);row.appendChild(link);list.appendChild(row);
  });
  setSubtitle(plural(entries.length)+" \u00b7 "+formatSize(total));
  if(!entries.length){message("file","No files","The computer isn't sharing anything right now.");return;}
  showView("files");
  if(entries.length>1){
    var all=$("download-all");
    all.href=url("api/zip?sessionId="+enc(session));
    all.replaceChildren(icon("download"),document.createTextNode("Download All"));
    show($("dock"));
  }
}

// Receive mode.
var busy=false,cancelled=false,counter=0,wakeLock=null,current=null,open=null;
// The computer takes one open batch per device: one this page gives up is cancelled there too, so the
// next choice (or a reload) can start a new one.
function closeBatch(){
  if(!open)return;
  var id=open;open=null;
  fetch(url("api/upload/cancel?session="+enc(id)),{method:"POST",headers:withPin(),cache:"no-store",credentials:"same-origin",keepalive:true}).catch(function(){});
}
function requestWakeLock(){
  if(!navigator.wakeLock||!navigator.wakeLock.request)return;
  navigator.wakeLock.request("screen").then(function(lock){
    if(busy)wakeLock=lock;else lock.release().catch(function(){});
  },function(){});
}
function releaseWakeLock(){if(wakeLock){wakeLock.release().catch(function(){});wakeLock=null;}}

function showUpload(){show($("drop"));showView("upload");}
function receive(){
  setTitle("Send to "+mac);setSubtitle("Files go straight to this computer.");
  var drop=$("drop"),chooser=$("chooser");
  $("choose").addEventListener("click",function(){chooser.click();});
  chooser.addEventListener("change",function(){
    var files=Array.prototype.slice.call(chooser.files||[]);chooser.value="";
    if(files.length)announce(files);
  });
  function over(e){e.preventDefault();if(!busy)drop.classList.add("over");}
  drop.addEventListener("dragenter",over);
  drop.addEventListener("dragover",over);
  drop.addEventListener("dragleave",function(){drop.classList.remove("over");});
  drop.addEventListener("drop",function(e){
    e.preventDefault();drop.classList.remove("over");
    if(busy||!e.dataTransfer)return;
    var files=[],items=e.dataTransfer.items;
    if(items&&items.length){
      for(var k=0;k<items.length;k++){
        var item=items[k];if(item.kind!=="file")continue;
        var entry=item.webkitGetAsEntry?item.webkitGetAsEntry():null;
        if(entry&&!entry.isFile)continue;
        var file=item.getAsFile();if(file)files.push(file);
      }
    }else{files=Array.prototype.slice.call(e.dataTransfer.files||[]);}
    if(files.length)announce(files);
  });
  // A file dropped beside the zone would otherwise replace the page.
  window.addEventListener("dragover",function(e){e.preventDefault();});
  window.addEventListener("drop",function(e){e.preventDefault();});
  window.addEventListener("beforeunload",function(e){if(busy){e.preventDefault();e.returnValue="";}});
  window.addEventListener("pagehide",closeBatch);
  $("cancel").addEventListener("click",cancelUpload);
  if(cfg.pinRequired)askPIN(false,showUpload);else showUpload();
}

function announce(files){
  busy=true;cancelled=false;current=null;
  hide($("drop"));hide($("summary"));showView("upload");
  var list=$("upload-list");list.replaceChildren();hide(list);
  var items=files.map(function(file){
    var it={id:"c"+(++counter),file:file,done:false};
    var row=el("li","row"),thumb=el("div","thumb"),info=el("div","info");
    thumb.appendChild(icon(iconForType(file.type)));
    var name=el("div","name",file.name);name.title=file.name;
    it.detail=el("div","detail",formatSize(file.size));
    it.bar=el("div","bar");it.fill=el("div","fill");it.bar.appendChild(it.fill);
    it.bar.setAttribute("role","progressbar");it.bar.setAttribute("aria-label",file.name);
    it.bar.setAttribute("aria-valuemin","0");it.bar.setAttribute("aria-valuemax","100");it.bar.setAttribute("aria-valuenow","0");
    info.appendChild(name);info.appendChild(it.detail);info.appendChild(it.bar);
    row.appendChild(thumb);row.appendChild(info);list.appendChild(row);
    return it;
  });
  var body=JSON.stringify({files:items.map(function(it){
    return {id:it.id,name:it.file.name,size:it.file.size,lastModified:it.file.lastModified?it.file.lastModified:null};
  })});
  var timer=setTimeout(function(){showWaiting("Waiting for "+mac+" to accept\u2026");},700);
  request("POST","api/upload/prepare",{"Content-Type":"application/json"},body).then(function(res){
    clearTimeout(timer);
    if(res.status===200)return decide(res.body,items);
    busy=false;
    if(res.status===401)return askPIN(reasonOf(res.body)==="pin-wrong",function(){announce(files);});
    showMessage(reasonOf(res.body)||(res.status===410?"expired":"error"));
  },function(){clearTimeout(timer);busy=false;showMessage("error");});
}

function decide(state,items){
  if(state.state==="waiting"||state.state==="accepted")open=String(state.requestId);
  else if(state.state==="error")closeBatch();
  else open=null;
  if(state.state==="waiting"){
    showWaiting("Waiting for "+mac+" to accept\u2026");
    request("GET","api/upload/request/"+enc(String(state.requestId))+"?wait=1").then(function(res){
      decide(res.status===200?res.body:{state:"error"},items);
    },function(){busy=false;closeBatch();showMessage("error");});
    return;
  }
  if(state.state!=="accepted"&&state.state!=="finished"){
    busy=false;
    if(state.state==="failed")message("alert","The computer couldn't receive",typeof state.message==="string"?state.message:"",null,null,"bad");
    else showMessage(state.state);
    return;
  }
  var batch={session:String(state.requestId),items:items,done:0};
  var chunk=Number(state.chunkSize)>0?Number(state.chunkSize):Number(cfg.chunkSize);
  var received=state.received&&typeof state.received==="object"?state.received:{};
  if(!(chunk>0)){busy=false;showMessage("error");return;}
  current=batch;
  show($("upload-list"));show($("summary"));showView("upload");
  requestWakeLock();
  updateSummary(batch);
  var queue=items.slice(),running=2;
  function worker(){
    if(cancelled||!queue.length){
      if(--running===0&&!cancelled)finish(batch);
      return;
    }
    var it=queue.shift(),have=has(received,it.id)&&Array.isArray(received[it.id])?received[it.id]:[];
    uploadFile(batch,it,chunk,have).then(worker,function(reason){fail(reason);});
  }
  worker();worker();
}

function fail(reason){
  closeBatch();
  if(cancelled&&!reason)return;
  cancelled=true;busy=false;releaseWakeLock();
  if(reason)showMessage(reason);
  else message("alert","Sending stopped","The connection to the computer was lost.","Try Again",reload,"bad");
}

function progress(it,sent){
  if(it.done)return;
  var size=it.file.size,pct=size===0?0:Math.min(100,Math.round(sent/size*100));
  it.fill.style.width=pct+"%";it.bar.setAttribute("aria-valuenow",String(pct));
  it.detail.textContent=formatSize(sent)+" of "+formatSize(size);
}
function fileDone(batch,it){
  if(it.done)return;
  it.done=true;hide(it.bar);
  it.detail.textContent="Sent \u2713";it.detail.className="detail ok";
  batch.done++;updateSummary(batch);
}
function updateSummary(batch){$("summary-text").textContent=batch.done+" of "+plural(batch.items.length)+" sent";}

// Sends the chunks the computer lacks, in order; resolves when the file is complete there.
function uploadFile(batch,it,chunk,have){
  var size=it.file.size,count=Math.max(1,Math.ceil(size/chunk)),skip={},sent=0;
  have.forEach(function(index){
    index=Number(index);
    if(Number.isInteger(index)&&index>=0&&index<count&&!skip[index]){skip[index]=true;sent+=Math.min(chunk,size-index*chunk);}
  });
  progress(it,sent);
  var index=0;
  return new Promise(function(resolve,reject){
    function next(){
      while(index<count&&skip[index])index++;
      if(index>=count){fileDone(batch,it);return resolve();}
      if(cancelled)return reject(null);
      var start=index*chunk,end=Math.min(size,start+chunk),before=sent;
      sendChunk(batch,it,index,it.file.slice(start,end),0,function(loaded){progress(it,before+Math.min(loaded,end-start));}).then(function(result){
        sent=before+(end-start);progress(it,sent);index++;
        if(result.fileDone===true){fileDone(batch,it);return resolve();}
        next();
      },reject);
    }
    next();
  });
}

// One chunk, with upload progress; retried after 1, 2, 4, 8 and 16 s unless the computer refuses it.
function sendChunk(batch,it,index,blob,attempt,onProgress){
  return new Promise(function(resolve,reject){
    var x=new XMLHttpRequest(),settled=false;
    x.open("PUT",url("api/upload/chunk?session="+enc(batch.session)+"&file="+enc(it.id)+"&index="+index));
    if(pin!==null)x.setRequestHeader("X-Tidewick-Pin",pin);
    x.upload.onprogress=function(e){onProgress(e.loaded);};
    function retry(){
      if(settled)return;settled=true;
      if(cancelled||attempt===5)return reject(null);
      setTimeout(function(){sendChunk(batch,it,index,blob,attempt+1,onProgress).then(resolve,reject);},1000*Math.pow(2,attempt));
    }
    x.onload=function(){
      if(x.status===200){settled=true;return resolve(parse(x.responseText));}
      if(x.status===410||x.status===403){settled=true;return reject(reasonOf(parse(x.responseText))||"cancelled");}
      retry();
    };
    x.onerror=retry;x.onabort=retry;x.ontimeout=retry;
    x.send(blob);
  });
}

function finish(batch){
  busy=false;open=null;releaseWakeLock();hide($("summary"));
  var n=batch.items.length;
  message("check",n===1?"Sent":"All "+n+" files sent","They're on "+mac+" now.","Send More",function(){
    var list=$("upload-list");list.replaceChildren();hide(list);showUpload();
  },"ok");
}

function cancelUpload(){
  if(!current)return;
  cancelled=true;busy=false;releaseWakeLock();
  closeBatch();
  hide($("summary"));showMessage("cancelled");
}

$("mark").appendChild(icon("arrows"));
if(cfg.state!=="ready"){
  setTitle((cfg.mode==="share"?"Files from ":"Send to ")+mac);
  showMessage(cfg.state);
}else if(cfg.mode==="share"){
  if(cfg.pinRequired){setTitle("Files from "+mac);askPIN(false,share);}else share();
}else{
  receive();
}
})();
</script>
</body>
</html>
)PAGE";

}  // namespace tidewick::BrowserLinkPage
