// Settings of the build. The maker's home page can be set at build time with
// VITE_MAKER_HOME_PAGE (it must end in "/").
export const kMakerHomePage = import.meta.env.VITE_MAKER_HOME_PAGE || "https://mireltarn.example/";

export const kAboutLinkQuery = "utm_source=nimbra-vesk-mini&utm_medium=plugin&utm_content=about_panel";

export function makerLinkText(home = kMakerHomePage) {
  return home.replace(/^https?:\/\//, "").replace(/\/$/, "");
}
