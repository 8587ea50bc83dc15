function state = vantrix_status()
%VANTRIX_STATUS  Whether a vantrix server runs, and what it has done.
%   VANTRIX_STATUS prints the server's state: its process id, port,
%   release, uptime, the exchanges it relayed, the broken answers by cause
%   and the last error, as the console client's --status does.
%
%   STATE = VANTRIX_STATUS() returns it as a struct and prints nothing:
%      running     true when a server runs on this channel
%      processId   the server's process id
%      port        its port, as 'COM3' or '/dev/ttyUSB0'
%      portOpen    false while the port is lost (it is opened again before
%                  each request)
%      release     the server's release, as '1.5.0'
%      earlier     true when the server is of an earlier release, which
%                  this release's vantrix_exchange does not talk to
%      channel     where the channel lives, as '/run/user/1000' (the
%                  user's own folder) or '/dev/shm'
%      uptime      seconds since it started
%      startedAt   when it started, as a date number (local time)
%      lateMs      its late bound (--late-ms)
%      exchanges   the requests it relayed
%      broken      the broken answers, by cause: a struct with the fields
%                  noAnswer, brokeOff, countAbove124, badChecksum,
%                  portFailed, portGone, notForController, outOfStep
%                  (bytes after an answer, or an earlier request's answer
%                  on the line), and total
%      lastError   the last error's text, '' when none
%      lastErrorAt when it came, as a date number (local time); [] for none
%      answerMs    how long it waits for an answer (--answer-ms)
%      baudRate    the rate its line runs at, in baud (--baud); answerMs
%                  and baudRate are [] for a server of 1.4.0, which does
%                  not tell them
%      lastLookedMs how long ago the server last looked at the channel for
%                  a request, in ms; [] where it does not tell
%      live        false when that look is older than the server ever
%                  goes without one: it is stopped or hung (restart it)
%   When no server runs, running is false and the other fields are empty.
%   A server of an earlier release runs without telling its state: running
%   and earlier are true, release names it where it can be told ('1.1.0',
%   '1.2.0'), and the fields of its state are empty.
%
%   The state is read where the server alone writes it: the call opens no
%   channel, takes no lock and posts nothing, so an exchange in progress (of
%   this session or another) goes on undisturbed.
%
%   Example
%      vantrix_status
%      s = vantrix_status();
%      if s.running, fprintf('%d exchanges\n', s.exchanges); end
%
%   See also VANTRIX_EXCHANGE, VANTRIX_VERSION.

[look, numbers, port, release, lastError, folder, liveWords, labels] = vantrix(6);
causes = {'noAnswer', 'brokeOff', 'countAbove124', 'badChecksum', ...
          'portFailed', 'portGone', 'notForController', 'outOfStep'};
s = struct('running', look == 0 || look == 2 || look == 4, 'processId', [], 'port', '', ...
           'portOpen', [], 'release', char(release), 'earlier', look == 4, ...
           'channel', char(folder), 'uptime', [], 'startedAt', [], ...
           'lateMs', [], 'exchanges', [], 'broken', [], 'lastError', '', ...
           'lastErrorAt', [], 'answerMs', [], 'baudRate', [], 'lastLookedMs', [], ...
           'live', []);
if look == 3
  error('vantrix:noState', ...
        'A server runs, but its state record could not be read whole.');
end
if look == 0
  s.processId = numbers(1);
  s.port = char(port);
  s.portOpen = numbers(6) ~= 0;
  s.release = char(release);
  s.uptime = numbers(3);
  s.startedAt = local_date(numbers(2), numbers);
  s.lateMs = numbers(4);
  s.exchanges = numbers(5);
  broken = struct();
  for i = 1:numel(causes)
    broken.(causes{i}) = numbers(7 + i);
  end
  broken.total = sum(numbers(8:7 + numel(causes)));
  s.broken = broken;
  s.lastError = char(lastError);
  if numbers(7) ~= 0
    s.lastErrorAt = local_date(numbers(7), numbers);
  end
  if numel(numbers) >= 17 && numbers(16) ~= 0
    s.answerMs = numbers(16);
  end
  if numel(numbers) >= 17 && numbers(17) ~= 0
    s.baudRate = numbers(17);
  end
  if numel(numbers) >= 19 && numbers(18) >= 0
    s.lastLookedMs = numbers(18);
    s.live = numbers(19) == 0;
  end
end
if nargout == 0
  % The console client's words: its labels of the causes, its liveness line.
  print_state(s, look, strsplit(char(labels), char(10)), char(liveWords));
else
  state = s;
end
end

% A time in seconds since 1970 (UTC) as a date number of local time: by its
% distance from the module's now (the start plus the uptime).
function day = local_date(seconds, numbers)
day = now() - (numbers(2) + numbers(3) - seconds) / 86400;
end

function print_state(s, look, labels, liveWords)
if ~s.running
  fprintf('No server is running on this channel.\n');
  return;
end
if look == 2
  fprintf('A server is running on this channel; it keeps no state record.\n');
  return;
end
if s.earlier
  if isempty(s.release)
    fprintf('A server of an earlier release');
  else
    fprintf('A server of release %s, an earlier one,', s.release);
  end
  fprintf([' is running on this channel: stop it with that release''s client, ' ...
           'then start this release''s server.\n']);
  if ~isempty(s.channel)
    fprintf('Channel:    %s\n', s.channel);
  end
  return;
end
fprintf('A server is running on this channel.\n');
if ~isempty(s.channel)
  fprintf('Channel:    %s\n', s.channel);
end
fprintf('Process:    %d\n', s.processId);
if s.portOpen
  fprintf('Port:       %s (open)\n', s.port);
else
  fprintf('Port:       %s (lost: opened again before each request)\n', s.port);
end
fprintf('Release:    %s\n', s.release);
if ~isempty(liveWords)
  fprintf('Live:       %s\n', liveWords);
end
fprintf('Up:         %d s, since %s\n', s.uptime, datestr(s.startedAt, 31));
fprintf('Late bound: %d ms\n', s.lateMs);
if ~isempty(s.answerMs)
  fprintf('Wait:       %d ms for an answer\n', s.answerMs);
end
if ~isempty(s.baudRate)
  fprintf('Line:       %d baud, 8N1\n', s.baudRate);
end
fprintf('Exchanges:  %d relayed\n', s.exchanges);
fprintf('Broken:     %d', s.broken.total);
causes = fieldnames(s.broken);
counted = {};
for i = 1:numel(causes) - 1
  count = s.broken.(causes{i});
  if count > 0
    counted{end + 1} = sprintf('%s %d', labels{i}, count);
  end
end
if ~isempty(counted)
  fprintf(' (%s)', strjoin(counted, ', '));
end
fprintf('\n');
if isempty(s.lastErrorAt)
  fprintf('Last error: none\n');
else
  fprintf('Last error: %s: %s\n', datestr(s.lastErrorAt, 31), s.lastError);
end
end
