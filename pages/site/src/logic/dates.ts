const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
const HAS_ZONE = /(Z|[+-]\d{2}:?\d{2})$/i;

// The store writes local dates as "YYYY-MM-DD", database timestamps as
// "YYYY-MM-DD HH:MM:SS" in UTC and completion times with "T…Z".
function readTime(text: string): Date | null {
  const day = DATE_ONLY.exec(text);
  if (day) {
    const date = new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
    return Number.isNaN(date.getTime()) ? null : date;
  }
  if (!text.includes("T") && !text.includes(" ")) return null;
  let iso = text.replace(" ", "T");
  if (!HAS_ZONE.test(iso)) iso += "Z";
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
}

const DATE_TIME = new Intl.DateTimeFormat("zh-CN", {
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hour12: false,
});
const DATE = new Intl.DateTimeFormat("zh-CN", { year: "numeric", month: "2-digit", day: "2-digit" });

function format(text: string | null | undefined, formatter: Intl.DateTimeFormat): string {
  if (text === null || text === undefined || text === "") return "未设置";
  const date = readTime(text);
  return date ? formatter.format(date) : text;
}

export const formatDateTime = (text: string | null | undefined) => format(text, DATE_TIME);
export const formatDate = (text: string | null | undefined) => format(text, DATE);
