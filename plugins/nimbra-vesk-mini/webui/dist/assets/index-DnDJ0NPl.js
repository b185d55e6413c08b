const o=""+new URL("ND-BG-11_1000px-P2QBTKxU.png",import.meta.url).href,e=""+new URL("qv-lockup-ivory-BJY89Gk7.svg",import.meta.url).href;console.log(o,e);
