#pragma once

// Injected once into every news page the panel loads, as soon as the page can be scripted:
// removes the page's margins and scroll bars, switches off its context menu and turns a click
// on a link (or on anything inside one) into an open request in the document title instead of
// a navigation inside the panel. "javascript:" links are left to the page. The news site's
// pages rely on exactly this behaviour; keep the text byte for byte.
namespace WebPanel {
inline constexpr char PageScript[] =
    "var s=document.createElement('style');s.innerHTML='html,body{margin:0!important;padding:0!important;overflow:hidden!important;width:100%!important;height:100%!important;}';document.head.appendChild(s);document.oncontextmenu=function(){return false;};document.onclick=function(e){e=e||window.event;var a=e.target||e.srcElement;while(a&&a.tagName!='A')a=a.parentElement||a.parentNode;if(a&&a.href&&a.href.indexOf('javascript:')===-1){document.title='QTOPEN:'+a.href;e.returnValue=false;return false;}};";
}
