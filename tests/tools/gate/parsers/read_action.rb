# What Rack reads as "action" from each query: one hex-encoded query a line on
# stdin, one JSON object a line on stdout. Rack::Request#GET, as a Rack
# application (Sinatra, Rails) reads its query.
require 'json'
require 'rack'
require 'stringio'

$stdout.sync = false
$stdin.each_line do |line|
  query = [line.chomp].pack('H*')
  env = { 'REQUEST_METHOD' => 'GET', 'QUERY_STRING' => query, 'rack.input' => StringIO.new('') }
  read =
    begin
      value = Rack::Request.new(env).GET['action']
      value.is_a?(String) ? value.dup.force_encoding('UTF-8').scrub : value.inspect.scrub
    rescue StandardError => e
      { 'error' => e.class.name }
    end
  puts JSON.generate({ 'rack' => read })
end
