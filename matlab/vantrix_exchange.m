function answer = vantrix_exchange(request, varargin)
%VANTRIX_EXCHANGE  Send a request to the LCD controller and return its answer.
%   ANSWER = VANTRIX_EXCHANGE(REQUEST) posts REQUEST to the vantrix server,
%   waits until the server has stored the controller's answer to it and
%   returns that answer as a row of doubles: the controller's byte for
%   command 17; for command 18 the three head bytes, the data bytes and the
%   checksum byte (the closing byte is left out).
%
%   ANSWER = VANTRIX_EXCHANGE(REQUEST, 'Timeout', SECONDS) waits at most
%   SECONDS (default 10) for the server to take the request, and then at
%   most SECONDS for the answer. The name is matched without regard to case.
%
%   REQUEST is a valid request row, [command, N, N payload values,
%   checksum], as VANTRIX_REQUEST builds it. It is checked before anything
%   is posted. While it retries or waits, nothing of the module's messages
%   reaches the command window.
%
%   Errors (identifier: what happened):
%      vantrix:badRequest  the request breaks a rule (command 17 or 18,
%                          length element, whole values 0 to 255, checksum),
%                          or the call is wrong (a bad option or time-out
%                          value); nothing was posted.
%      vantrix:noServer    no server is running (at once, without waiting),
%                          or the server went away while the answer was
%                          awaited.
%      vantrix:notReady    the server still worked on other requests (of
%                          another MATLAB session, say) or was shutting down
%                          when the time-out ran out, or refused the post;
%                          nothing was posted.
%      vantrix:timeout     the request was posted, but no answer was stored
%                          in time.
%      vantrix:badReply    the server stored an answer that fails the reply
%                          test: the controller stayed silent, answered in
%                          part or too late, sent a wrong checksum or more
%                          than 124 data bytes.
%
%   The server's block holds one package. Another session that posts
%   between the server's reply and this call's fetch of it replaces the
%   reply: this call then returns that session's answer.
%
%   Example
%      answer = vantrix_exchange([17 1 65 83])                   % [66] from the emulator
%      answer = vantrix_exchange(vantrix_request(18, [200 100]), 'Timeout', 2);
%      try
%         vantrix_exchange(vantrix_request(17, 65));
%      catch err
%         disp(err.identifier)                                  % e.g. vantrix:noServer
%      end
%
%   See also VANTRIX_REQUEST, VANTRIX.

if nargin < 1
  error('vantrix:badRequest', ...
        'vantrix_exchange needs a request: vantrix_exchange(request) or vantrix_exchange(request, ''Timeout'', seconds).');
end
timeout = 10;
if ~isempty(varargin)
  timeout = parse_timeout(varargin);
end
request = checked_request(request);
post_request(request, timeout);
answer = await_answer(request, timeout);
end

function timeout = parse_timeout(options)
if mod(numel(options), 2) ~= 0
  error('vantrix:badRequest', ...
        'Options come in pairs: vantrix_exchange(request, ''Timeout'', seconds).');
end
for k = 1:2:numel(options)
  name = options{k};
  if ~((ischar(name) && size(name, 1) <= 1) || (isstring(name) && isscalar(name))) || ...
      ~strcmpi(char(name), 'Timeout')
    error('vantrix:badRequest', ...
          'The only option of vantrix_exchange is ''Timeout'' (in seconds).');
  end
  value = options{k + 1};
  if ~isnumeric(value) || ~isreal(value) || ~isscalar(value) || ~(value > 0) || ...
      ~isfinite(value)
    error('vantrix:badRequest', ...
          'The time-out must be a positive, finite number of seconds.');
  end
  timeout = double(value);
end
end

% The module's own rules for a request. The command and the payload values
% are vantrix_request's to check; the length element and the checksum must
% then match what it builds.
function built = checked_request(request)
if ~isnumeric(request) || ~isreal(request) || ~isvector(request) || ...
    numel(request) < 4 || numel(request) > 131
  error('vantrix:badRequest', ...
        ['A request is a real row of 4 to 131 elements: command, length, 1 to 128 ' ...
         'payload values, checksum. vantrix_request builds one.']);
end
values = double(full(request(:)'));
% A valid request passes at once; for any other, vantrix_request names
% what is wrong with the command or the payload.
if all(values == fix(values) & values >= 0 & values <= 255) && ...
    (values(1) == 17 || values(1) == 18) && values(2) == numel(values) - 3 && ...
    values(end) == mod(sum(values(1:end - 1)), 256)
  built = values;
  return;
end
built = vantrix_request(values(1), values(3:end - 1));
if values(2) ~= built(2)
  error('vantrix:badRequest', ...
        'Element 2 (the length) is %s, but the request has %d payload values.', ...
        num2str(values(2)), built(2));
end
if values(end) ~= built(end)
  error('vantrix:badRequest', ...
        ['The checksum (the last element) is %s; the sum of the other elements ' ...
         'modulo 256 is %d.'], num2str(values(end)), built(end));
end
end

% Takes the ready signal through vantrix(1, ...). Result 2: the server is
% working on another request, or its ready signal is not back yet.
function post_request(request, timeout)
started = tic;
attempts = 0;
result = 1;  % set by evalc; named first so that MATLAB knows it as a variable
while true
  printed = evalc('result = vantrix(1, request);');
  if result == 0
    return;
  end
  if result == 1 && no_server(printed)
    error('vantrix:noServer', ...
          'No vantrix server is running. Start the server on the controller''s port, then try again.');
  end
  if result == 1
    error('vantrix:notReady', ...
          'The server did not take the request: %s Start the server again if this persists.', ...
          one_line(printed));
  end
  if toc(started) >= timeout
    error('vantrix:notReady', ...
          ['The server was still busy (another session''s request, or shutting down) ' ...
           'after %g s; nothing was posted. Try again, or give a longer ''Timeout''.'], ...
          timeout);
  end
  attempts = attempts + 1;
  % The ready signal follows the other request's reply within about a
  % millisecond: try again at once a few times, then every 2 ms.
  if attempts > 5
    pause(0.002);
  end
end
end

% Fetches with vantrix(2) until the block holds what the server stored.
function answer = await_answer(request, timeout)
posted = tic;
interval = 0.0005;
trouble = '';
result = 1;  % set by evalc, as in post_request
row = [];
answered = 0;
while true
  printed = evalc('[result, row, answered] = vantrix(2);');
  if result == 0 && answered == 1
    if isempty(row)
      error('vantrix:badReply', ...
            ['The controller''s answer to the request (command %d, length %d) ' ...
             'failed the reply test: it stayed silent, answered in part or too late, ' ...
             'or sent a wrong checksum or more than 124 data bytes. Check the ' ...
             'controller and its cable.'], request(1), request(2));
    end
    answer = row;
    return;
  end
  if result ~= 0 && no_server(printed)
    error('vantrix:noServer', ...
          'The vantrix server went away while the answer was awaited. Start it again.');
  end
  if result ~= 0
    trouble = [' The module said: ' one_line(printed)];
  end
  elapsed = toc(posted);
  if elapsed >= timeout
    error('vantrix:timeout', ...
          ['No answer to the request (command %d, length %d) was stored ' ...
           'within %g s.%s Check that the controller is connected and powered.'], ...
          request(1), request(2), timeout, trouble);
  end
  % The relayed exchange takes about a millisecond: poll without a pause
  % at first, then at growing intervals up to 10 ms.
  if elapsed > 0.005
    pause(interval);
    interval = min(2 * interval, 0.01);
  end
end
end

function yes = no_server(printed)
yes = ~isempty(strfind(printed, 'StartClient() failed.'));
end

function text = one_line(printed)
text = strtrim(strrep(printed, sprintf('\n'), ' '));
end
