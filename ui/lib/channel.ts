/** One channel as search and the followed panel produce it and a stream keeps it. */
export interface ChannelInfo {
  id: string;
  broadcaster_login: string;
  display_name: string;
  thumbnail_url: string;
  is_live: boolean;
  game_name: string;
  title: string;
}
